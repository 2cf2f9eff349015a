#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The key vocabulary of the hotkeys. It sits with the platform interfaces because the key tap
// speaks it; the hotkey logic above (shortcut/) keeps its namespace.
namespace orevani::shortcut {

// One physical key, independent of the keyboard layout: the 75 named keys, then the four modifiers.
enum class HotkeyKey : std::uint8_t {
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown, CapsLock,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote, Comma, Period, Slash,
  Alt, Control, Meta, Shift,
};

inline constexpr std::size_t kNamedKeyCount = 75;

// Event-flag bits of the modifier keys, as a keyboard event carries them.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagAlt = 0x80000;
inline constexpr std::uint64_t kFlagMeta = 0x100000;
// Matching looks at these bits only (Caps Lock, Fn and the keypad flag never matter).
inline constexpr std::uint64_t kModifierFlagsMask = 0x1E0000;

// A key name ("KeyA", "Digit5", "Space", "Return", …) → a named key; exact, case-sensitive.
std::optional<HotkeyKey> parse_key_name(std::string_view name);
// "Alt", "Ctrl"/"Control", "Meta"/"Cmd"/"Win"/"Super", "Shift" → a modifier key.
std::optional<HotkeyKey> parse_modifier_name(std::string_view name);
// JSON array text of modifier names → the known modifiers in order, duplicates kept; never fails.
std::vector<HotkeyKey> parse_modifier_list(std::string_view json_text);
// The 16-bit virtual key code a keyboard event carries for this key; none for a modifier.
std::optional<std::uint16_t> macos_key_code(HotkeyKey key);
// OR of the flags of the modifiers in `keys`; other keys add nothing.
std::uint64_t modifier_flags_mask(std::span<const HotkeyKey> keys);

bool is_modifier(HotkeyKey key);
// The first name of a key in the key table ("Enter" for Enter/Return), or the modifier's own name.
std::string_view key_name(HotkeyKey key);
// The 75 named keys in declaration order.
std::span<const HotkeyKey> named_keys();

}  // namespace orevani::shortcut
