/*
 * Calls the hotkey commands by name and checks their answers against two states: the bindings held
 * in memory and the rows of the settings table. The fixture puts two bindings and a shortcut
 * status into the app context before each test. A refused change is still a successful call whose
 * JSON says success false, whereas a failing store, or a bad id given to suspend, is a call error.
 * Tests of refusals and failures therefore read the answer first and then confirm that the
 * bindings kept their former value.
 */
#include <gtest/gtest.h>

#include "commands/hotkey_commands.h"
#include "core/logging.h"
#include "services/settings_service.h"
#include "shortcut/bindings.h"
#include "shortcut/shortcut_status.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

using shortcut::Bindings;
using shortcut::HotkeyKey;

class HotkeyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first entry is toggle and the second ptt. They match what an untouched settings table
    // yields, so memory and store start out in agreement.
    app.ctx.hotkey_bindings = std::make_shared<shortcut::HotkeyBindingState>(
        Bindings{{{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::Space, false},
                 {{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::KeyA, false}});
    app.ctx.shortcut_status =
        std::make_shared<const shortcut::ShortcutStatus>(shortcut::ShortcutStatus{"cgevent_tap", true, std::nullopt});
  }
  // For calls that must be answered, even with a refusal. A call error is recorded as a test
  // failure and turned into a null Json, so the caller never dereferences an error.
  Json change(const std::string& id, const std::string& key, std::vector<std::string> mods) {
    auto r = app.call("change_hotkey_binding", {{"id", id}, {"key", key}, {"modifiers", mods}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::string stored(const std::string& key) {
    auto g = app.lock();
    auto v = settings::get_setting_value(g.conn(), key);
    return v && *v ? **v : "<none>";
  }
  // Returned by value, so a result taken before a command can be compared with one taken after it.
  Bindings bindings() { return app.ctx.hotkey_bindings->snapshot(); }

  test::TestApp app;
};

TEST_F(HotkeyCommands, RefusalsChangeNothing) {
  struct Case {
    std::string id, key;
    std::vector<std::string> mods;
    std::string error;
  };
  // Ids are matched by exact case, and one unknown modifier spoils the whole list. The last two
  // rows show that conflicts ignore order, aliases and repeats: Control, Shift, Shift equals
  // toggle's Ctrl+Shift on Space.
  const Case cases[] = {
      {"Toggle", "Space", {"Ctrl"}, "無効なバインディングIDです: Toggle"},
      {"", "Space", {"Ctrl"}, "無効なバインディングIDです: "},
      {"ptt", "Nope", {}, "無効なキーです: Nope"},
      {"ptt", "F1", {}, "修飾キーが必要です"},
      {"ptt", "F1", {"Ctrl", "Hyper"}, "無効な修飾キーが含まれています"},
      {"ptt", "Space", {"Shift", "Ctrl"}, "このキーの組み合わせは既に使用されています"},
      {"ptt", "Space", {"Control", "Shift", "Shift"}, "このキーの組み合わせは既に使用されています"},
  };
  log::Capture logs;
  const auto before = bindings();
  const auto stored_before = stored("ptt_hotkey_key") + stored("ptt_hotkey_modifiers") + stored("toggle_hotkey_key");
  for (const auto& c : cases) {
    const Json r = change(c.id, c.key, c.mods);
    // Comparing the dumped text also requires the null binding to be present in the answer.
    EXPECT_EQ(r.dump(), Json({{"success", false}, {"binding", nullptr}, {"error", c.error}}).dump()) << c.error;
  }
  EXPECT_EQ(bindings().toggle, before.toggle);
  EXPECT_EQ(bindings().ptt, before.ptt);
  EXPECT_EQ(stored("ptt_hotkey_key") + stored("ptt_hotkey_modifiers") + stored("toggle_hotkey_key"), stored_before);
  EXPECT_FALSE(logs.contains("ホットキーバインディングを変更"));
}

TEST_F(HotkeyCommands, ChangeStoresAsGivenAndClearsTheSuspension) {
  // Suspended first, so that the false expected after the change proves the change cleared it.
  app.ctx.hotkey_bindings->write([](Bindings& b) { b.ptt.suspended = true; });
  log::Capture logs;
  const Json r = change("ptt", "KeyR", {"Cmd", "Shift"});
  EXPECT_EQ(r.dump(), R"({"success":true,"binding":{"key":"KeyR","modifiers":["Cmd","Shift"]},"error":null})");
  EXPECT_EQ(stored("ptt_hotkey_key"), R"("KeyR")");
  // The store keeps the caller's spelling, "Cmd", while memory holds the parsed Meta.
  EXPECT_EQ(stored("ptt_hotkey_modifiers"), R"(["Cmd","Shift"])");
  EXPECT_EQ(bindings().ptt, (shortcut::BindingEntry{{HotkeyKey::Meta, HotkeyKey::Shift}, HotkeyKey::KeyR, false}));
  EXPECT_TRUE(logs.contains(
      R"([taliro_lib::commands::hotkey_commands][INFO] ホットキーバインディングを変更: ptt = ["Cmd", "Shift"]+KeyR)"));

  // "Cmd" counts as Meta in the conflict check; the binding's own combination may be applied again.
  EXPECT_EQ(change("toggle", "KeyR", {"Shift", "Meta"})["error"], "このキーの組み合わせは既に使用されています");
  EXPECT_EQ(change("ptt", "KeyR", {"Cmd", "Shift"})["success"], true);

  auto got = app.call("get_hotkey_bindings");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["ptt"].dump(), R"({"key":"KeyR","modifiers":["Cmd","Shift"]})");
  EXPECT_EQ((*got)["toggle"].dump(), R"({"key":"Space","modifiers":["Ctrl","Shift"]})");
}

TEST_F(HotkeyCommands, ResetAppliesTheDefaultThroughTheSameChecks) {
  // Moving toggle to Ctrl+F1 frees Ctrl+Shift+Space for ptt. Toggle's default is then taken, and
  // its reset must be refused.
  change("toggle", "F1", {"Ctrl"});
  change("ptt", "Space", {"Ctrl", "Shift"});
  auto r = app.call("reset_hotkey_binding", {{"id", "toggle"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "このキーの組み合わせは既に使用されています");
  EXPECT_EQ(bindings().toggle.key, HotkeyKey::F1);

  // Nothing else uses Ctrl+Shift+KeyA, so this reset goes through.
  r = app.call("reset_hotkey_binding", {{"id", "ptt"}});
  EXPECT_EQ(r->dump(), R"({"success":true,"binding":{"key":"KeyA","modifiers":["Ctrl","Shift"]},"error":null})");
  r = app.call("reset_hotkey_binding", {{"id", "other"}});
  EXPECT_EQ((*r)["error"], "無効なバインディングIDです: other");
}

TEST_F(HotkeyCommands, GetBindingsReadsTheStoreAndToleratesBadValues) {
  {
    // The block releases the lock before the command reads the same table.
    auto g = app.lock();
    // Without quotes KeyR is not valid JSON, so the answer falls back to the default KeyA. The
    // deleted toggle key falls back to Space in the same way.
    ASSERT_TRUE(settings::save_setting(g.conn(), "ptt_hotkey_key", "KeyR"));
    // This is a JSON string holding an array's text, not an array. It reads as an empty list
    // rather than as the default modifiers.
    ASSERT_TRUE(settings::save_setting(g.conn(), "ptt_hotkey_modifiers", R"("[\"Ctrl\"]")"));
    // A well-formed list is passed on as stored, even with a name that a change would refuse.
    ASSERT_TRUE(settings::save_setting(g.conn(), "toggle_hotkey_modifiers", R"(["Hyper"])"));
    ASSERT_TRUE(g->exec("DELETE FROM settings WHERE key = 'toggle_hotkey_key'"));
  }
  auto got = app.call("get_hotkey_bindings");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["ptt"].dump(), R"({"key":"KeyA","modifiers":[]})");
  EXPECT_EQ((*got)["toggle"].dump(), R"({"key":"Space","modifiers":["Hyper"]})");
}

TEST_F(HotkeyCommands, FailedStoreLeavesMemoryAndStoreAgreeing) {
  {
    auto g = app.lock();
    // Both events are covered because a save may insert or update. Only the modifiers row is
    // refused, so a key written on its own would stay behind and show up in the checks below.
    for (const char* when : {"INSERT", "UPDATE"})
      ASSERT_TRUE(g->exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON settings "
                                      "WHEN NEW.key = 'ptt_hotkey_modifiers' "
                                      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
                                      when)));
  }
  const auto before = bindings();
  const auto key_before = stored("ptt_hotkey_key");
  // Called directly, since change() would count the expected error as a failure.
  auto r = app.call("change_hotkey_binding", {{"id", "ptt"}, {"key", "KeyR"}, {"modifiers", {"Alt"}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("disk is full"), std::string::npos) << r.error();
  EXPECT_EQ(stored("ptt_hotkey_key"), key_before);
  EXPECT_EQ(bindings().ptt, before.ptt);
  auto got = app.call("get_hotkey_bindings");
  EXPECT_EQ((*got)["ptt"].dump(), R"({"key":"KeyA","modifiers":["Ctrl","Shift"]})");
}

TEST_F(HotkeyCommands, SuspendAndResume) {
  log::Capture logs;
  for (const char* bad : {"Toggle", ""}) {
    auto r = app.call("suspend_hotkey_binding", {{"id", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("無効なバインディングIDです: ") + bad);
  }
  EXPECT_TRUE(app.call("suspend_hotkey_binding", {{"id", "toggle"}}));
  // Suspending twice is accepted and leaves the binding suspended.
  EXPECT_TRUE(app.call("suspend_hotkey_binding", {{"id", "toggle"}}));
  EXPECT_TRUE(bindings().toggle.suspended);
  EXPECT_TRUE(logs.contains("ホットキーバインディングを一時無効化: toggle"));
  EXPECT_TRUE(app.call("resume_hotkey_binding", {{"id", "toggle"}}));
  EXPECT_FALSE(bindings().toggle.suspended);
  // ptt was not suspended, yet resuming it succeeds and is logged as well.
  auto r = app.call("resume_hotkey_binding", {{"id", "ptt"}});
  EXPECT_EQ(r->dump(), "null");
  EXPECT_TRUE(logs.contains("ホットキーバインディングを再登録: ptt"));
}

TEST_F(HotkeyCommands, StatusAndAccessibility) {
  EXPECT_EQ(app.call("get_shortcut_status")->dump(),
            R"({"implementation":"cgevent_tap","ptt_supported":true,"fallback_reason":null})");
  // The status is const, so the whole object is replaced. The next answer shows that the command
  // reads the context's current pointer.
  app.ctx.shortcut_status = std::make_shared<const shortcut::ShortcutStatus>(
      shortcut::ShortcutStatus{"tauri_global", false, shortcut::FallbackReason::PermissionDenied});
  EXPECT_EQ(app.call("get_shortcut_status")->dump(),
            R"({"implementation":"tauri_global","ptt_supported":false,"fallback_reason":"permission_denied"})");
  EXPECT_EQ(app.call("open_accessibility_settings")->dump(), "null");
}

}  // namespace
}  // namespace orevani
