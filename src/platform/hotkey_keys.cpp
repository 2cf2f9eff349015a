#include "platform/hotkey_keys.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace orevani::shortcut {

namespace {

struct KeyRow {
  HotkeyKey key;
  std::string_view name;
  std::uint16_t code;
};

constexpr std::uint16_t kLetterCodes[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                            45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
constexpr std::uint16_t kDigitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
constexpr std::uint16_t kFunctionCodes[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

// Every named key that is neither a letter nor a digit; a key with two names has two rows.
constexpr KeyRow kTable[] = {
    {HotkeyKey::F1, "F1", 122},           {HotkeyKey::F2, "F2", 120},
    {HotkeyKey::F3, "F3", 99},            {HotkeyKey::F4, "F4", 118},
    {HotkeyKey::F5, "F5", 96},            {HotkeyKey::F6, "F6", 97},
    {HotkeyKey::F7, "F7", 98},            {HotkeyKey::F8, "F8", 100},
    {HotkeyKey::F9, "F9", 101},           {HotkeyKey::F10, "F10", 109},
    {HotkeyKey::F11, "F11", 103},         {HotkeyKey::F12, "F12", 111},
    {HotkeyKey::Space, "Space", 49},      {HotkeyKey::Enter, "Enter", 36},
    {HotkeyKey::Enter, "Return", 36},     {HotkeyKey::Tab, "Tab", 48},
    {HotkeyKey::Escape, "Escape", 53},    {HotkeyKey::Backspace, "Backspace", 51},
    {HotkeyKey::Delete, "Delete", 117},   {HotkeyKey::Insert, "Insert", 114},
    {HotkeyKey::Home, "Home", 115},       {HotkeyKey::End, "End", 119},
    {HotkeyKey::PageUp, "PageUp", 116},   {HotkeyKey::PageDown, "PageDown", 121},
    {HotkeyKey::CapsLock, "CapsLock", 57}, {HotkeyKey::ArrowUp, "ArrowUp", 126},
    {HotkeyKey::ArrowUp, "Up", 126},      {HotkeyKey::ArrowDown, "ArrowDown", 125},
    {HotkeyKey::ArrowDown, "Down", 125},  {HotkeyKey::ArrowLeft, "ArrowLeft", 123},
    {HotkeyKey::ArrowLeft, "Left", 123},  {HotkeyKey::ArrowRight, "ArrowRight", 124},
    {HotkeyKey::ArrowRight, "Right", 124}, {HotkeyKey::Minus, "Minus", 27},
    {HotkeyKey::Equal, "Equal", 24},      {HotkeyKey::BracketLeft, "BracketLeft", 33},
    {HotkeyKey::BracketRight, "BracketRight", 30}, {HotkeyKey::Backslash, "Backslash", 42},
    {HotkeyKey::Semicolon, "Semicolon", 41}, {HotkeyKey::Quote, "Quote", 39},
    {HotkeyKey::Backquote, "Backquote", 50}, {HotkeyKey::Comma, "Comma", 43},
    {HotkeyKey::Period, "Period", 47},    {HotkeyKey::Slash, "Slash", 44},
};

constexpr std::string_view kLetterNames[26] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
                                               "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
                                               "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::string_view kDigitNames[10] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                              "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};

int index_of(HotkeyKey key) { return static_cast<int>(key); }

const std::array<HotkeyKey, kNamedKeyCount>& all_named() {
  static const auto keys = [] {
    std::array<HotkeyKey, kNamedKeyCount> out{};
    for (std::size_t i = 0; i < kNamedKeyCount; ++i) out[i] = static_cast<HotkeyKey>(i);
    return out;
  }();
  return keys;
}

}  // namespace

std::optional<HotkeyKey> parse_key_name(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
    return static_cast<HotkeyKey>(index_of(HotkeyKey::KeyA) + (name[3] - 'A'));
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9')
    return static_cast<HotkeyKey>(index_of(HotkeyKey::Digit0) + (name[5] - '0'));
  for (const auto& row : kTable)
    if (row.name == name) return row.key;
  return std::nullopt;
}

std::optional<HotkeyKey> parse_modifier_name(std::string_view name) {
  if (name == "Alt") return HotkeyKey::Alt;
  if (name == "Ctrl" || name == "Control") return HotkeyKey::Control;
  if (name == "Meta" || name == "Cmd" || name == "Win" || name == "Super") return HotkeyKey::Meta;
  if (name == "Shift") return HotkeyKey::Shift;
  return std::nullopt;
}

std::vector<HotkeyKey> parse_modifier_list(std::string_view json_text) {
  const Json value = Json::parse(json_text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  for (const auto& element : value)
    if (!element.is_string()) return {};
  std::vector<HotkeyKey> out;
  for (const auto& element : value)
    if (auto m = parse_modifier_name(element.get_ref<const std::string&>())) out.push_back(*m);
  return out;
}

std::optional<std::uint16_t> macos_key_code(HotkeyKey key) {
  const int i = index_of(key);
  if (i >= index_of(HotkeyKey::KeyA) && i <= index_of(HotkeyKey::KeyZ)) return kLetterCodes[i - index_of(HotkeyKey::KeyA)];
  if (i >= index_of(HotkeyKey::Digit0) && i <= index_of(HotkeyKey::Digit9))
    return kDigitCodes[i - index_of(HotkeyKey::Digit0)];
  if (i >= index_of(HotkeyKey::F1) && i <= index_of(HotkeyKey::F12)) return kFunctionCodes[i - index_of(HotkeyKey::F1)];
  for (const auto& row : kTable)
    if (row.key == key) return row.code;
  return std::nullopt;
}

std::uint64_t modifier_flags_mask(std::span<const HotkeyKey> keys) {
  std::uint64_t mask = 0;
  for (HotkeyKey k : keys) {
    switch (k) {
      case HotkeyKey::Alt: mask |= kFlagAlt; break;
      case HotkeyKey::Control: mask |= kFlagControl; break;
      case HotkeyKey::Meta: mask |= kFlagMeta; break;
      case HotkeyKey::Shift: mask |= kFlagShift; break;
      default: break;
    }
  }
  return mask;
}

bool is_modifier(HotkeyKey key) {
  return key == HotkeyKey::Alt || key == HotkeyKey::Control || key == HotkeyKey::Meta || key == HotkeyKey::Shift;
}

std::string_view key_name(HotkeyKey key) {
  const int i = index_of(key);
  if (i >= index_of(HotkeyKey::KeyA) && i <= index_of(HotkeyKey::KeyZ)) return kLetterNames[i - index_of(HotkeyKey::KeyA)];
  if (i >= index_of(HotkeyKey::Digit0) && i <= index_of(HotkeyKey::Digit9))
    return kDigitNames[i - index_of(HotkeyKey::Digit0)];
  switch (key) {
    case HotkeyKey::Alt: return "Alt";
    case HotkeyKey::Control: return "Control";
    case HotkeyKey::Meta: return "Meta";
    case HotkeyKey::Shift: return "Shift";
    default: break;
  }
  for (const auto& row : kTable)
    if (row.key == key) return row.name;
  return {};
}

std::span<const HotkeyKey> named_keys() { return all_named(); }

}  // namespace orevani::shortcut
