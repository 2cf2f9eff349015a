#include <gtest/gtest.h>

#include <thread>

#include "core/logging.h"
#include "db/database.h"
#include "services/settings_service.h"
#include "shortcut/shortcuts.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/fake_global_shortcut.h"
#include "testing/fake_key_tap.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani::shortcut {
namespace {

using CC = CoordinatorCommand;
using platform::ShortcutSpec;

const StoredHotkeys kDefaults{"Space", R"(["Ctrl","Shift"])", "KeyA", R"(["Ctrl","Shift"])"};

struct Rig {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<platform::FakeKeyTap> tap = std::make_shared<platform::FakeKeyTap>(clock);
  std::shared_ptr<platform::FakeGlobalShortcut> global = std::make_shared<platform::FakeGlobalShortcut>();
  std::vector<CC> posted;
  bool idle = true;
  ShortcutDeps deps() {
    return {tap, global, [this](CC c) { posted.push_back(c); }, [this] { return idle; }, clock};
  }
};

// Runs init_shortcuts on its own thread while virtual time moves in `step` increments to `until`.
ShortcutInit init_with_time(Rig& rig, Clock::Duration until, Clock::Duration step) {
  ShortcutInit result;
  std::thread t([&] { result = init_shortcuts(rig.deps(), kDefaults); });
  for (Clock::Duration moved{0}; moved < until; moved += step) {
    EXPECT_TRUE(test::eventually([&] { return rig.clock->waiters() >= 2; }));
    rig.clock->advance(step);
  }
  t.join();
  return result;
}

TEST(ShortcutInit, TapReady) {
  log::Capture logs;
  Rig rig;
  auto init = init_shortcuts(rig.deps(), kDefaults);
  ASSERT_TRUE(init.listener);
  EXPECT_EQ(to_json(*init.status).dump(), R"({"implementation":"cgevent_tap","ptt_supported":true,"fallback_reason":null})");
  EXPECT_TRUE(rig.global->registered.empty());
  EXPECT_TRUE(logs.contains("[taliro_lib::shortcut][INFO] ホットキー実装: CGEventTap (macOS プライマリ, PTT対応)"));
  EXPECT_TRUE(rig.tap->wait_running());
  init.listener.reset();
  EXPECT_TRUE(logs.contains("CGEventTap listener: runloop 復帰（停止要求を受領）"));
}

TEST(ShortcutInit, ReadyJustBeforeTheDeadlineIsUsed) {
  Rig rig;
  rig.tap->open_delay = Clock::Duration(1900);
  auto init = init_with_time(rig, Clock::Duration(1900), Clock::Duration(1900));
  EXPECT_TRUE(init.listener);
  EXPECT_EQ(init.status->implementation, "cgevent_tap");
}

TEST(ShortcutInit, ReadyAfterTwoSecondsFallsBackAndTheLateListenerCleansUp) {
  log::Capture logs;
  Rig rig;
  rig.tap->open_delay = Clock::Duration(2100);
  auto init = init_with_time(rig, Clock::Duration(2100), Clock::Duration(2100));
  EXPECT_FALSE(init.listener);
  EXPECT_EQ(to_json(*init.status).dump(),
            R"({"implementation":"tauri_global","ptt_supported":false,"fallback_reason":"other"})");
  EXPECT_TRUE(logs.contains("[taliro_lib::shortcut::cgevent_tap_impl][ERROR] cgevent-tap listener の初期化タイムアウト（2s）"));
  EXPECT_TRUE(logs.contains("[WARN] CGEventTap の起動に失敗: CGEventTap 初期化タイムアウト"));
  ASSERT_EQ(rig.global->registered.size(), 1u);
  EXPECT_TRUE(test::eventually([&] { return rig.tap->closed.load(); }));
  EXPECT_FALSE(rig.tap->running);
  EXPECT_TRUE(logs.contains("cgevent-tap: Ready 送信に失敗（main 側が既に離脱）。単独 cleanup を実行"));
}

TEST(ShortcutInit, UntrustedSessionStartsNoListener) {
  log::Capture logs;
  Rig rig;
  rig.tap->trusted = false;
  auto init = init_shortcuts(rig.deps(), {"ArrowUp", R"(["Control","Shift"])", "KeyA", R"(["Ctrl","Shift"])"});
  EXPECT_FALSE(init.listener);
  EXPECT_FALSE(rig.tap->opened);
  EXPECT_EQ(to_json(*init.status).dump(),
            R"({"implementation":"tauri_global","ptt_supported":false,"fallback_reason":"permission_denied"})");
  EXPECT_TRUE(logs.contains("CGEventTap の起動に失敗: アクセシビリティ権限が未付与"));
  EXPECT_TRUE(logs.contains("GlobalShortcut (Carbon) にフォールバックします"));
  EXPECT_TRUE(logs.contains("GlobalShortcut でホットキーを登録: Ctrl+Shift+Space  (トグルのみ, PTT非対応)"));
  ASSERT_EQ(rig.global->registered.size(), 1u);
  const ShortcutSpec desc{ShortcutSpec::Ctrl | ShortcutSpec::Shift, "Space"};
  EXPECT_EQ(rig.global->registered[0].desc, desc);

  // Toggle only: a press starts, its release does nothing, the next press stops; suspension is ignored.
  init.bindings->write([](Bindings& b) { b.toggle.suspended = true; });
  rig.global->fire(desc);
  rig.idle = false;
  rig.global->fire(desc, platform::ShortcutState::Released);
  rig.global->fire(desc);
  EXPECT_EQ(rig.posted, (std::vector{CC::StartRecording, CC::StopRecording}));
}

TEST(ShortcutInit, ListenerFailuresBecomeApiFailures) {
  {
    log::Capture logs;
    Rig rig;
    rig.tap->open_error = "XOpenDisplay が NULL を返却";
    auto init = init_shortcuts(rig.deps(), kDefaults);
    EXPECT_FALSE(init.listener);
    EXPECT_EQ(init.status->fallback_reason, FallbackReason::ApiFailure);
    EXPECT_TRUE(logs.contains("CGEventTap の起動に失敗: CGEventTap API 失敗: XOpenDisplay が NULL を返却"));
  }
  {
    log::Capture logs;
    Rig rig;
    rig.tap->throw_on_open = true;
    auto init = init_shortcuts(rig.deps(), kDefaults);
    EXPECT_EQ(init.status->fallback_reason, FallbackReason::ApiFailure);
    EXPECT_TRUE(logs.contains("CGEventTap API 失敗: listener スレッドが初期化結果を送らず終了した"));
  }
}

TEST(ShortcutInit, FallbackRegistrationFailureLeavesNoHotkey) {
  log::Capture logs;
  Rig rig;
  rig.tap->trusted = false;
  rig.global->register_error = "held elsewhere";
  auto init = init_shortcuts(rig.deps(), kDefaults);
  EXPECT_EQ(init.status->implementation, "tauri_global");
  EXPECT_EQ(init.status->fallback_reason, FallbackReason::PermissionDenied);
  EXPECT_TRUE(logs.contains("Carbon フォールバックも失敗: ショートカットの登録に失敗: held elsewhere"));
  EXPECT_TRUE(logs.contains("ホットキーが使用できません"));
}

TEST(ShortcutInit, FallbackText) {
  const std::pair<StoredHotkeys, const char*> cases[] = {
      {{"KeyR", R"(["Cmd","Shift"])", "KeyA", "[]"}, "Super+Shift+R"},
      {{"Digit5", R"(["Alt"])", "KeyA", "[]"}, "Alt+5"},
      {{"Return", R"(["Control","Shift"])", "KeyA", "[]"}, "Ctrl+Shift+Enter"},
      {{"Space", R"(["Ctrl","Control"])", "KeyA", "[]"}, "Ctrl+Ctrl+Space"},
      {{"ArrowUp", R"(["Ctrl","Shift"])", "KeyA", "[]"}, "Ctrl+Shift+Space"},
      {{"F12", R"(["Win"])", "KeyA", "[]"}, "Super+F12"},
      {{"Escape", R"(["Ctrl"])", "KeyA", "[]"}, "Ctrl+Escape"},
      {{"Tab", R"(["Shift"])", "KeyA", "[]"}, "Shift+Tab"},
  };
  for (const auto& [stored, text] : cases) {
    const auto entry = resolve_binding(stored.toggle_key, stored.toggle_modifiers, default_toggle_binding());
    EXPECT_EQ(fallback_shortcut_text(entry), text);
    EXPECT_TRUE(platform::parse_shortcut_text(text)) << text;
  }
}

TEST(ShortcutInit, StoredHotkeysFallBackFieldByField) {
  test::TempDir dir;
  auto conn = db::open_database(dir.path());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(settings::save_setting(*conn, "toggle_hotkey_key", "KeyR"));  // not a JSON string
  ASSERT_TRUE(settings::save_setting(*conn, "toggle_hotkey_modifiers", R"(["Cmd","Shift"])"));
  ASSERT_TRUE(settings::save_setting(*conn, "ptt_hotkey_key", R"("KeyR")"));
  ASSERT_TRUE(conn->exec("DELETE FROM settings WHERE key = 'ptt_hotkey_modifiers'"));
  const auto stored = read_stored_hotkeys(*conn);
  EXPECT_EQ(stored.toggle_key, "Space");
  EXPECT_EQ(stored.toggle_modifiers, R"(["Cmd","Shift"])");
  EXPECT_EQ(stored.ptt_key, "KeyR");
  EXPECT_EQ(stored.ptt_modifiers, R"(["Ctrl","Shift"])");
}

}  // namespace
}  // namespace orevani::shortcut
