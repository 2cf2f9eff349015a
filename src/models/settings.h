#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/text.h"
#include "models/setting_choices.h"

namespace orevani {

// X(member, json name, settings key, kind, default). Kinds: Text, Bool, OptText, U32, Raw
// (Raw holds JSON array text as an ordinary string, stored unquoted; the page writes it as a list
// of texts), or one of the choice enums of models/setting_choices.h (stored as a JSON string, held
// as a Choice of that enum). The page's bindings take the keys, their value types and the defaults
// from here.
#define OREVANI_SETTINGS_FIELDS(X)                                                                 \
  X(language, "language", "language", Text, "ja")                                                  \
  X(auto_start, "autoStart", "auto_start", Bool, true)                                             \
  X(auto_update, "autoUpdate", "auto_update", Bool, true)                                          \
  X(sound_effect, "soundEffect", "sound_effect", Bool, true)                                       \
  X(widget_display_preset, "widgetDisplayPreset", "widget_display_preset", WidgetPreset, WidgetPreset::Always) \
  X(widget_display_from, "widgetDisplayFrom", "widget_display_from", WidgetPhase, WidgetPhase::Idle) \
  X(widget_display_to, "widgetDisplayTo", "widget_display_to", WidgetPhase, WidgetPhase::Result)    \
  X(widget_compact_mode, "widgetCompactMode", "widget_compact_mode", Bool, false)                  \
  X(widget_theme, "widgetTheme", "widget_theme", WidgetTheme, WidgetTheme::Light)                   \
  X(start_minimized, "startMinimized", "start_minimized", Bool, false)                             \
  X(tray_left_click_action, "trayLeftClickAction", "tray_left_click_action", TrayClickAction, TrayClickAction::OpenSettings) \
  X(paste_method, "pasteMethod", "paste_method", PasteMethod, PasteMethod::CtrlV)                   \
  X(clipboard_handling, "clipboardHandling", "clipboard_handling", ClipboardHandling, ClipboardHandling::DontModify) \
  X(auto_submit_key, "autoSubmitKey", "auto_submit_key", OptText, std::nullopt)                    \
  X(tray_menu_settings, "trayMenuSettings", "tray_menu_settings", Bool, true)                      \
  X(tray_menu_history, "trayMenuHistory", "tray_menu_history", Bool, true)                         \
  X(tray_menu_translation, "trayMenuTranslation", "tray_menu_translation", Bool, true)             \
  X(tray_menu_microphone, "trayMenuMicrophone", "tray_menu_microphone", Bool, true)                \
  X(tray_menu_realtime, "trayMenuRealtime", "tray_menu_realtime", Bool, true)                      \
  X(tray_menu_silence, "trayMenuSilence", "tray_menu_silence", Bool, true)                         \
  X(tray_menu_offline, "trayMenuOffline", "tray_menu_offline", Bool, true)                         \
  X(widget_menu_settings, "widgetMenuSettings", "widget_menu_settings", Bool, true)                \
  X(widget_menu_history, "widgetMenuHistory", "widget_menu_history", Bool, false)                  \
  X(widget_menu_translation, "widgetMenuTranslation", "widget_menu_translation", Bool, true)        \
  X(widget_menu_microphone, "widgetMenuMicrophone", "widget_menu_microphone", Bool, false)          \
  X(widget_menu_realtime, "widgetMenuRealtime", "widget_menu_realtime", Bool, true)                \
  X(widget_menu_silence, "widgetMenuSilence", "widget_menu_silence", Bool, true)                   \
  X(widget_menu_offline, "widgetMenuOffline", "widget_menu_offline", Bool, false)                  \
  X(microphone_device_id, "microphoneDeviceId", "microphone_device_id", OptText, std::nullopt)      \
  X(toggle_hotkey_key, "toggleHotkeyKey", "toggle_hotkey_key", Text, "Space")                      \
  X(toggle_hotkey_modifiers, "toggleHotkeyModifiers", "toggle_hotkey_modifiers", Raw, R"(["Ctrl","Shift"])") \
  X(ptt_hotkey_key, "pttHotkeyKey", "ptt_hotkey_key", Text, "KeyA")                                \
  X(ptt_hotkey_modifiers, "pttHotkeyModifiers", "ptt_hotkey_modifiers", Raw, R"(["Ctrl","Shift"])") \
  X(realtime_transcription, "realtimeTranscription", "realtime_transcription", Bool, true)          \
  X(silence_auto_stop, "silenceAutoStop", "silence_auto_stop", Bool, true)                         \
  X(silence_threshold_sec, "silenceThresholdSec", "silence_threshold_sec", U32, 3)                 \
  X(transcription_mode, "transcriptionMode", "transcription_mode", ProcessingMode, ProcessingMode::Online) \
  X(online_model, "onlineModel", "online_model", Text, "whisper-1")                                \
  X(offline_model, "offlineModel", "offline_model", Text, "whisper-large-v3-turbo")                \
  X(transcription_language, "transcriptionLanguage", "transcription_language", Text, "ja")         \
  X(output_rules_enabled, "outputRulesEnabled", "format_enabled", Bool, false)                     \
  X(output_rules_mode, "outputRulesMode", "output_rules_mode", ProcessingMode, ProcessingMode::Online) \
  X(output_rules_model, "outputRulesModel", "output_rules_model", Text, "gpt-4.1-mini")            \
  X(offline_output_rules_model, "offlineOutputRulesModel", "offline_output_rules_model", Text, "gemma4:e4b") \
  X(translation_enabled, "translationEnabled", "translation_enabled", Bool, false)                 \
  X(translation_mode, "translationMode", "translation_mode", ProcessingMode, ProcessingMode::Online) \
  X(online_translation_model, "onlineTranslationModel", "online_translation_model", Text, "gpt-4.1-mini") \
  X(offline_translation_model, "offlineTranslationModel", "offline_translation_model", Text, "translategemma") \
  X(output_language, "outputLanguage", "output_language", Text, "en")                              \
  X(translation_prompts, "translationPrompts", "translation_prompts", Raw, "[]")

// How many fields the record has.
#define OREVANI_SETTINGS_COUNT_ONE(member, json, key, kind, def) +1
inline constexpr std::size_t kSettingFieldCount = 0 OREVANI_SETTINGS_FIELDS(OREVANI_SETTINGS_COUNT_ONE);
#undef OREVANI_SETTINGS_COUNT_ONE

namespace settings_detail {
using Text = std::string;
using Bool = bool;
using OptText = std::optional<std::string>;
using U32 = std::uint32_t;
using Raw = std::string;
#define OREVANI_CHOICE_KIND(type, list) using type = Choice<orevani::type>;
OREVANI_SETTING_CHOICES(OREVANI_CHOICE_KIND)
#undef OREVANI_CHOICE_KIND
}  // namespace settings_detail

// The settings record. Never cached: every reader loads it from the database.
struct Settings {
#define OREVANI_SETTINGS_MEMBER(member, json, key, kind, def) settings_detail::kind member = def;
  OREVANI_SETTINGS_FIELDS(OREVANI_SETTINGS_MEMBER)
#undef OREVANI_SETTINGS_MEMBER

  bool operator==(const Settings&) const = default;
};

enum class SettingKind { Text, Bool, OptText, U32, Raw, Choice };

namespace settings_detail {
inline constexpr SettingKind kind_Text = SettingKind::Text;
inline constexpr SettingKind kind_Bool = SettingKind::Bool;
inline constexpr SettingKind kind_OptText = SettingKind::OptText;
inline constexpr SettingKind kind_U32 = SettingKind::U32;
inline constexpr SettingKind kind_Raw = SettingKind::Raw;
#define OREVANI_CHOICE_KIND(type, list) inline constexpr SettingKind kind_##type = SettingKind::Choice;
OREVANI_SETTING_CHOICES(OREVANI_CHOICE_KIND)
#undef OREVANI_CHOICE_KIND
}  // namespace settings_detail

// A choice field seen as its text, whatever its enum.
struct ChoiceMember {
  const std::string& (*text)(const Settings&);
  void (*assign)(Settings&, std::string);
};

struct SettingField {
  std::string_view json_name;
  std::string_view key;
  SettingKind kind;
  using Member = std::variant<std::string Settings::*, bool Settings::*, std::optional<std::string> Settings::*,
                              std::uint32_t Settings::*, ChoiceMember>;
  Member member;
};

// The fields in record order.
std::span<const SettingField> setting_fields();

// The stored key of a record member.
template <class T>
std::string_view setting_key(T Settings::*member) {
#define OREVANI_SETTING_KEY_OF(m, json, key, kind, def)       \
  if constexpr (std::is_same_v<T, settings_detail::kind>) { \
    if (member == &Settings::m) return key;                 \
  }
  OREVANI_SETTINGS_FIELDS(OREVANI_SETTING_KEY_OF)
#undef OREVANI_SETTING_KEY_OF
  return {};
}

Settings default_settings();
Json to_json(const Settings& s);

}  // namespace orevani
