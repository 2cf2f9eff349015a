#include "platform/hotkey_keys.h"

#include <vector>

#include <gtest/gtest.h>

namespace orevani::shortcut {
namespace {

TEST(HotkeyKeys, KeyNamesGiveTheirCodes) {
  const std::pair<const char*, int> cases[] = {
      {"KeyA", 0},     {"KeyZ", 6},        {"KeyR", 15},   {"Digit0", 29},    {"Digit9", 25},    {"F1", 122},
      {"F12", 111},    {"Space", 49},      {"Enter", 36},  {"Return", 36},    {"Insert", 114},   {"Backspace", 51},
      {"Delete", 117}, {"Up", 126},        {"ArrowUp", 126}, {"Left", 123},   {"Backquote", 50}, {"Quote", 39},
      {"CapsLock", 57}, {"PageDown", 121}, {"Slash", 44},
  };
  for (const auto& [name, code] : cases) {
    auto key = parse_key_name(name);
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(macos_key_code(*key), code) << name;
  }
  EXPECT_EQ(parse_key_name("Enter"), parse_key_name("Return"));
  EXPECT_EQ(parse_key_name("Up"), parse_key_name("ArrowUp"));
}

TEST(HotkeyKeys, EveryNamedKeyHasACodeAndModifiersHaveNone) {
  EXPECT_EQ(named_keys().size(), kNamedKeyCount);
  for (auto k : named_keys()) {
    EXPECT_TRUE(macos_key_code(k)) << key_name(k);
    EXPECT_EQ(parse_key_name(key_name(k)), k) << key_name(k);
  }
  for (auto m : {HotkeyKey::Alt, HotkeyKey::Control, HotkeyKey::Meta, HotkeyKey::Shift})
    EXPECT_FALSE(macos_key_code(m));
}

TEST(HotkeyKeys, TheseAreNotKeyNames) {
  for (const char* name : {"Keya", "KeyAB", "Key1", "Digit10", "F13", "Esc", "Space ", "space", "SPACE", "", "Alt",
                           "Ctrl", "Shift", "Meta"})
    EXPECT_FALSE(parse_key_name(name)) << name;
}

TEST(HotkeyKeys, ModifierNames) {
  EXPECT_EQ(parse_modifier_name("Ctrl"), HotkeyKey::Control);
  EXPECT_EQ(parse_modifier_name("Control"), HotkeyKey::Control);
  for (const char* m : {"Meta", "Cmd", "Win", "Super"}) EXPECT_EQ(parse_modifier_name(m), HotkeyKey::Meta);
  for (const char* m : {"Option", "Command", "ctrl", "Shift ", "Hyper", "Space", "KeyA"})
    EXPECT_FALSE(parse_modifier_name(m)) << m;
}

TEST(HotkeyKeys, ModifierListParsing) {
  EXPECT_EQ(parse_modifier_list(R"(["Cmd","Win","Meta"])"),
            (std::vector{HotkeyKey::Meta, HotkeyKey::Meta, HotkeyKey::Meta}));
  EXPECT_EQ(parse_modifier_list(R"(["Hyper","Shift"])"), std::vector{HotkeyKey::Shift});
  EXPECT_EQ(parse_modifier_list(" \t\n[\"Ctrl\", \"Shift\"]\r\n"), (std::vector{HotkeyKey::Control, HotkeyKey::Shift}));
  for (const char* text : {"", "[]", "null", R"("[\"Ctrl\"]")", R"(["Ctrl",1])", R"(["Ctrl"] x)", "{", "[\"Ctrl\""})
    EXPECT_TRUE(parse_modifier_list(text).empty()) << text;
}

TEST(HotkeyKeys, FlagsMask) {
  const std::vector<HotkeyKey> cs{HotkeyKey::Control, HotkeyKey::Shift};
  EXPECT_EQ(modifier_flags_mask(cs), 0x60000u);
  EXPECT_EQ(modifier_flags_mask({}), 0u);
  const std::vector<HotkeyKey> all{HotkeyKey::Alt, HotkeyKey::Control, HotkeyKey::Meta, HotkeyKey::Shift, HotkeyKey::KeyA};
  EXPECT_EQ(modifier_flags_mask(all), kModifierFlagsMask);
}

}  // namespace
}  // namespace orevani::shortcut
