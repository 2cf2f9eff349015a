#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orevani {

// The settings that take one of a few texts. X(enum, stored text), in the order the page offers them.
#define OREVANI_PROCESSING_MODES(X) X(Online, "online") X(Offline, "offline")
#define OREVANI_WIDGET_PRESETS(X) \
  X(Always, "always") X(RecordingOnly, "recording_only") X(Hidden, "hidden") X(Custom, "custom")
#define OREVANI_WIDGET_PHASES(X) \
  X(Idle, "idle") X(Recording, "recording") X(Processing, "processing") X(Result, "result")
#define OREVANI_WIDGET_THEMES(X) X(Light, "light") X(Dark, "dark")
#define OREVANI_TRAY_CLICK_ACTIONS(X) \
  X(OpenSettings, "open_settings") X(ToggleRecording, "toggle_recording") X(OpenHistory, "open_history")
#define OREVANI_PASTE_METHODS(X) \
  X(CtrlV, "ctrl_v") X(CtrlShiftV, "ctrl_shift_v") X(ShiftInsert, "shift_insert") X(Direct, "direct") X(None, "none")
#define OREVANI_CLIPBOARD_HANDLINGS(X) X(DontModify, "dont_modify") X(CopyToClipboard, "copy_to_clipboard")

// X(enum type, its value list). The settings X-macro names these types as field kinds.
#define OREVANI_SETTING_CHOICES(X)                  \
  X(ProcessingMode, OREVANI_PROCESSING_MODES)       \
  X(WidgetPreset, OREVANI_WIDGET_PRESETS)           \
  X(WidgetPhase, OREVANI_WIDGET_PHASES)             \
  X(WidgetTheme, OREVANI_WIDGET_THEMES)             \
  X(TrayClickAction, OREVANI_TRAY_CLICK_ACTIONS)    \
  X(PasteMethod, OREVANI_PASTE_METHODS)             \
  X(ClipboardHandling, OREVANI_CLIPBOARD_HANDLINGS)

#define OREVANI_CHOICE_VALUE(name, text) name,
#define OREVANI_CHOICE_ENUM(type, list) enum class type { list(OREVANI_CHOICE_VALUE) };
OREVANI_SETTING_CHOICES(OREVANI_CHOICE_ENUM)
#undef OREVANI_CHOICE_ENUM
#undef OREVANI_CHOICE_VALUE

template <class E>
struct ChoiceEntry {
  E value;
  std::string_view text;
};

template <class E>
std::span<const ChoiceEntry<E>> choice_entries();

#define OREVANI_CHOICE_ENTRY(name, text) {E::name, text},
#define OREVANI_CHOICE_TABLE(type, list)                         \
  template <>                                                    \
  inline std::span<const ChoiceEntry<type>> choice_entries() {   \
    using E = type;                                              \
    static constexpr ChoiceEntry<E> kEntries[] = {list(OREVANI_CHOICE_ENTRY)}; \
    return kEntries;                                             \
  }
OREVANI_SETTING_CHOICES(OREVANI_CHOICE_TABLE)
#undef OREVANI_CHOICE_TABLE
#undef OREVANI_CHOICE_ENTRY

template <class E>
std::string_view choice_text(E value) {
  for (const auto& e : choice_entries<E>())
    if (e.value == value) return e.text;
  return {};
}

// Exact, case-sensitive match; none for any other text.
template <class E>
std::optional<E> choice_from_text(std::string_view text) {
  for (const auto& e : choice_entries<E>())
    if (e.text == text) return e.value;
  return std::nullopt;
}

// A stored choice: the enum when the text is one of the known texts, and always the text itself,
// so a value written by another version goes back to the page and into the logs unchanged. An
// unknown text equals no enum value, so every test against a value takes its "otherwise" branch.
template <class E>
class Choice {
 public:
  // Implicit: every value is a valid choice. A text is not always one, hence explicit below.
  Choice(E value) : value_(value), text_(choice_text(value)) {}
  explicit Choice(std::string text) : value_(choice_from_text<E>(text)), text_(std::move(text)) {}

  std::optional<E> value() const { return value_; }
  const std::string& text() const { return text_; }

  bool operator==(E value) const { return value_ == value; }
  bool operator==(const Choice& other) const { return text_ == other.text_; }

 private:
  std::optional<E> value_;
  std::string text_;
};

}  // namespace orevani

template <class E>
struct fmt::formatter<orevani::Choice<E>> : fmt::formatter<std::string_view> {
  auto format(const orevani::Choice<E>& c, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(c.text(), ctx);
  }
};
