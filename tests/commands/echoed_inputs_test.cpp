#include <gtest/gtest.h>

#include "shortcut/bindings.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

using shortcut::HotkeyKey;

// The text a refusal answers with, whether the call was rejected or answered a refusal record.
std::string refusal_text(const ipc::CommandOutput& out) {
  if (!out) return out.error();
  if (out->is_object() && (*out)["error"].is_string()) return (*out)["error"].get<std::string>();
  return "<no refusal: " + out->dump() + ">";
}

// A value the page sent is quoted back whole when short, and cut to 200 characters and "…" when
// huge, so a megabyte sent in is not a megabyte answered (and shown, and logged) back.
TEST(EchoedInputs, RefusalsQuoteAShortValueWholeAndAHugeOneCut) {
  test::TestApp app;
  app.ctx.hotkey_bindings = std::make_shared<shortcut::HotkeyBindingState>(
      shortcut::Bindings{{{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::Space, false},
                         {{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::KeyA, false}});
  struct Case {
    std::string command;
    std::function<Json(const std::string&)> args;
    std::string prefix;
  };
  const Case cases[] = {
      {"import_dictionary_csv", [](const std::string& v) { return Json{{"csvContent", "h\na,b\n"}, {"mode", v}}; },
       "無効なインポートモード: "},
      {"change_hotkey_binding",
       [](const std::string& v) { return Json{{"id", v}, {"key", "Space"}, {"modifiers", {"Ctrl"}}}; },
       "無効なバインディングIDです: "},
      {"change_hotkey_binding",
       [](const std::string& v) { return Json{{"id", "ptt"}, {"key", v}, {"modifiers", {"Ctrl"}}}; },
       "無効なキーです: "},
      {"reset_hotkey_binding", [](const std::string& v) { return Json{{"id", v}}; }, "無効なバインディングIDです: "},
      {"suspend_hotkey_binding", [](const std::string& v) { return Json{{"id", v}}; }, "無効なバインディングIDです: "},
      {"resume_hotkey_binding", [](const std::string& v) { return Json{{"id", v}}; }, "無効なバインディングIDです: "},
  };
  const std::string huge(100'000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.prefix);
    EXPECT_EQ(refusal_text(app.call(c.command, c.args("Nope"))), c.prefix + "Nope");
    EXPECT_EQ(refusal_text(app.call(c.command, c.args(huge))), c.prefix + std::string(200, 'x') + "…");
  }
  auto g = app.lock();
  EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM user_dictionary"), 0);
}

}  // namespace
}  // namespace orevani
