#include "shortcut/bindings.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/hotkey_keys.h"

namespace orevani::shortcut {
namespace {

TEST(HotkeyBindings, ResolvedAtStartWithFallbacksToTheDefaults) {
  const auto toggle_def = default_toggle_binding();
  const auto ptt_def = default_ptt_binding();
  EXPECT_EQ(toggle_def.key, "Space");
  EXPECT_EQ(ptt_def.key, "KeyA");
  EXPECT_EQ(ptt_def.modifiers, R"(["Ctrl","Shift"])");

  const std::vector<HotkeyKey> ctrl_shift{HotkeyKey::Control, HotkeyKey::Shift};
  EXPECT_EQ(resolve_binding("KeyA", R"(["Hyper"])", ptt_def).modifiers, ctrl_shift);
  EXPECT_EQ(resolve_binding("Nope", R"(["Shift"])", toggle_def),
            (BindingEntry{{HotkeyKey::Shift}, HotkeyKey::Space, false}));
  EXPECT_EQ(resolve_binding("KeyR", R"(["Cmd","Shift"])", toggle_def),
            (BindingEntry{{HotkeyKey::Meta, HotkeyKey::Shift}, HotkeyKey::KeyR, false}));
  EXPECT_EQ(parse_json_string(R"("KeyR")"), "KeyR");
  EXPECT_FALSE(parse_json_string("KeyR"));
  EXPECT_FALSE(parse_json_string(R"(["KeyR"])"));
}

}  // namespace
}  // namespace orevani::shortcut
