// The widget's context menu: built afresh from the stored settings at each right click and popped
// up over the widget at the pointer.
#include "core/event_names.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "services/settings_service.h"
#include "tray/menu_writes.h"
#include "tray/tray.h"

namespace orevani::tray {

namespace {
constexpr std::string_view kTarget = log_target::kApp;
constexpr std::string_view kMicPrefix = "widget_mic_";
}  // namespace

void Tray::show_widget_context_menu() {
  if (!deps_.host->has_window(overlay::kWidgetLabel)) {
    log::warn(kTarget, "ウィジェットウィンドウが見つかりません");
    return;
  }
  Settings s;
  {
    auto guard = deps_.database->lock();
    s = settings::load_settings_or_default(guard.conn(), *deps_.events);
  }
  auto shown = deps_.host->popup_menu(overlay::kWidgetLabel, build_widget_menu(s, devices()),
                                      [this](const std::string& id) { on_widget_menu_event(id); });
  if (!shown) log::error(kTarget, "ウィジェットコンテキストメニューの表示に失敗: {}", shown.error());
}

void Tray::on_widget_menu_event(const std::string& id) {
  if (id == "widget_history") {
    deps_.host->show_main_window();
    (void)deps_.events->emit(event_names::kNavigateTab, Json("history"));
  } else if (id == "widget_translation") {
    spawn(&Tray::widget_toggle_setting, "translation_enabled");
  } else if (id == "widget_silence") {
    spawn(&Tray::widget_toggle_setting, "silence_auto_stop");
  } else if (id == "widget_toggle_offline") {
    spawn(&Tray::widget_toggle_offline_mode);
  } else if (id == "widget_settings") {
    deps_.host->show_main_window();
  } else if (id == "widget_hide") {
    if (deps_.widget) deps_.widget->hide();
    spawn(&Tray::widget_hide_preset);
  } else if (id.starts_with(kMicPrefix)) {
    std::string name = id.substr(kMicPrefix.size());
    log::info(kTarget, "ウィジェットメニュー: マイク選択 → {}", name);
    spawn(&Tray::widget_select_microphone, std::move(name));
  }
}

void Tray::widget_toggle_setting(const std::string& key) {
  {
    auto guard = deps_.database->lock();
    const bool value = !flag_of(settings::load_settings_or_default(guard.conn(), *deps_.events), key);
    write_menu_setting(guard.conn(), kTarget, key, value ? "true" : "false");
    announce(*deps_.events, key);
  }
  rebuild_tray_menu();
  if (key == "translation_enabled") apply_local_server_rule(Origin::Widget);
}

void Tray::widget_select_microphone(const std::string& name) {
  auto guard = deps_.database->lock();
  write_menu_setting(guard.conn(), kTarget, "microphone_device_id", json_text(Json(name)));
  announce(*deps_.events, "microphone_device_id");
}

void Tray::widget_toggle_offline_mode() {
  auto guard = deps_.database->lock();
  const std::string mode(choice_text(next_mode(settings::load_settings_or_default(guard.conn(), *deps_.events))));
  write_menu_setting(guard.conn(), kTarget, "transcription_mode", json_text(Json(mode)));
  log::info(kTarget, "ウィジェットメニュー: 文字起こしモード → {}", mode);
  announce(*deps_.events, "transcription_mode");
}

void Tray::widget_hide_preset() {
  auto guard = deps_.database->lock();
  const std::string hidden(choice_text(WidgetPreset::Hidden));
  write_menu_setting(guard.conn(), kTarget, "widget_display_preset", json_text(Json(hidden)));
  announce(*deps_.events, "widget_display_preset");
}

}  // namespace orevani::tray
