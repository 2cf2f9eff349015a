#include "tray/menu_model.h"

#include <string>

namespace orevani::tray {

namespace {

using platform::Menu;
using platform::MenuItem;
using platform::MenuItemKind;

struct Labels {
  const char* ja;
  const char* other;
};

const char* pick(const Settings& s, Labels l) { return s.language == "ja" ? l.ja : l.other; }

MenuItem plain(std::string id, std::string label) { return {std::move(id), MenuItemKind::Plain, std::move(label), false, {}}; }
MenuItem check(std::string id, std::string label, bool on) {
  return {std::move(id), MenuItemKind::Check, std::move(label), on, {}};
}
MenuItem separator() { return {"", MenuItemKind::Separator, "", false, {}}; }

// One check row per device, ids `prefix` + name. The stored name picks the row; none stored (or
// empty) picks the system default; a name no device has picks nothing.
MenuItem microphone_submenu(const Settings& s, const Devices& devices, const std::string& prefix) {
  MenuItem sub{"", MenuItemKind::Submenu, pick(s, {"マイク", "Microphone"}), false, {}};
  if (!devices) return sub;
  const bool chosen = s.microphone_device_id && !s.microphone_device_id->empty();
  for (const auto& d : *devices) {
    const bool on = chosen ? d.name == *s.microphone_device_id : d.is_default;
    sub.children.push_back(check(prefix + d.name, d.name, on));
  }
  return sub;
}

bool offline(const Settings& s) { return s.transcription_mode == ProcessingMode::Offline; }

}  // namespace

Menu build_tray_menu(const Settings& s, const Devices& devices) {
  Menu m;
  if (s.tray_menu_history) m.push_back(plain("history", pick(s, {"履歴", "History"})));
  if (s.tray_menu_translation)
    m.push_back(check("toggle_translation", pick(s, {"翻訳", "Translation"}), s.translation_enabled));
  if (s.tray_menu_silence)
    m.push_back(check("toggle_silence", pick(s, {"無音自動停止", "Silence Auto-Stop"}), s.silence_auto_stop));
  if (s.tray_menu_microphone) m.push_back(microphone_submenu(s, devices, "mic_"));
  if (s.tray_menu_offline) m.push_back(check("toggle_offline", pick(s, {"オフラインモード", "Offline Mode"}), offline(s)));
  m.push_back(separator());
  m.push_back(plain("settings", pick(s, {"設定を開く", "Open Settings"})));
  m.push_back(check("widget_toggle", pick(s, {"ウィジェット表示", "Show Widget"}), s.widget_display_preset != WidgetPreset::Hidden));
  m.push_back(separator());
  m.push_back(plain("quit", pick(s, {"終了", "Quit"})));
  return m;
}

Menu build_widget_menu(const Settings& s, const Devices& devices) {
  Menu m;
  if (s.widget_menu_history) m.push_back(plain("widget_history", pick(s, {"履歴", "History"})));
  if (s.widget_menu_translation)
    m.push_back(check("widget_translation", pick(s, {"翻訳", "Translation"}), s.translation_enabled));
  if (s.widget_menu_silence)
    m.push_back(check("widget_silence", pick(s, {"無音検出", "Silence Detection"}), s.silence_auto_stop));
  if (s.widget_menu_microphone) m.push_back(microphone_submenu(s, devices, "widget_mic_"));
  if (s.widget_menu_offline)
    m.push_back(check("widget_toggle_offline", pick(s, {"オフラインモード", "Offline Mode"}), offline(s)));
  m.push_back(separator());
  m.push_back(plain("widget_settings", pick(s, {"設定を開く", "Open Settings"})));
  m.push_back(plain("widget_hide", pick(s, {"ウィジェットを隠す", "Hide Widget"})));
  return m;
}

}  // namespace orevani::tray
