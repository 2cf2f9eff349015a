#include "tray/tray.h"

#include <chrono>

#include "core/event_names.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "services/settings_service.h"
#include "tray/menu_writes.h"

namespace orevani::tray {

namespace {
constexpr std::string_view kTarget = log_target::kTray;
constexpr std::string_view kPresetBeforeHidingKey = "widget_display_preset_prev";
constexpr auto kRebuildDelay = std::chrono::milliseconds(100);

Settings load_or_default(db::Connection& conn) {
  auto s = settings::load_settings(conn);
  return s ? *s : default_settings();
}

}  // namespace

void write_menu_setting(db::Connection& conn, std::string_view target, std::string_view key, std::string_view value) {
  if (auto r = settings::save_setting(conn, key, value); !r)
    log::warn(target, "メニューからの設定の保存に失敗 ({}): {}", key, r.error());
}

void announce(EventSink& events, std::string_view key) { (void)events.emit(event_names::kSettingsChanged, Json(key)); }

bool flag_of(const Settings& s, std::string_view key) {
  return key == "translation_enabled" ? s.translation_enabled : s.silence_auto_stop;
}

ProcessingMode next_mode(const Settings& s) {
  return s.transcription_mode == ProcessingMode::Offline ? ProcessingMode::Online : ProcessingMode::Offline;
}

Tray::Tray(TrayDeps deps) : deps_(std::move(deps)) {}

Tray::~Tray() {
  std::unique_lock lock(rebuilds_->mutex);
  rebuilds_->closed = true;
  // A rebuild that has begun uses the tray: it ends first. One not begun yet never begins.
  rebuilds_->cv.wait(lock, [this] { return rebuilds_->running == 0; });
}

Devices Tray::devices() const {
  if (!deps_.audio_input) return std::unexpected(AppError::microphone_not_found());
  return audio::list_input_devices(*deps_.audio_input);
}

void Tray::spawn(void (Tray::*task)()) {
  deps_.spawn([this, task] { (this->*task)(); });
}

void Tray::spawn(void (Tray::*task)(const std::string&), std::string arg) {
  deps_.spawn([this, task, arg = std::move(arg)] { (this->*task)(arg); });
}

void Tray::set_tray_menu(const Settings& s) {
  auto set = deps_.host->set_tray_menu(build_tray_menu(s, devices()),
                                       [this](const std::string& id) { on_tray_menu_event(id); });
  if (!set) log::error(kTarget, "トレイメニューの設定に失敗: {}", set.error());
  log::info(kTarget, "トレイメニューを再構築しました");
}

void Tray::rebuild_tray_menu() {
  Settings s;
  {
    auto guard = deps_.database->lock();
    s = load_or_default(guard.conn());
  }
  set_tray_menu(s);
}

void Tray::schedule_tray_rebuild() {
  if (!deps_.spawn_after) {
    log::warn(kTarget, "トレイメニューの再構築を予約できません: {}", "no runtime");
    return;
  }
  {
    std::lock_guard lock(rebuilds_->mutex);
    if (rebuilds_->closed) return;
  }
  // The caller may hold the database lock, so the rebuild never runs here.
  deps_.spawn_after(kRebuildDelay, [this, gate = rebuilds_] {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->closed) return;
      ++gate->running;
    }
    struct Leave {
      RebuildGate& gate;
      ~Leave() {
        {
          std::lock_guard lock(gate.mutex);
          --gate.running;
        }
        gate.cv.notify_all();
      }
    } leave{*gate};
    rebuild_tray_menu();
  });
}

void Tray::on_tray_menu_event(const std::string& id) {
  if (id == "history") {
    log::info(kTarget, "トレイメニュー: 履歴を開く");
    deps_.host->show_main_window();
    (void)deps_.events->emit(event_names::kNavigateTab, Json("history"));
  } else if (id == "settings") {
    log::info(kTarget, "トレイメニュー: 設定を開く");
    deps_.host->show_main_window();
  } else if (id.starts_with("mic_")) {
    std::string name = id.substr(4);
    log::info(kTarget, "トレイメニュー: マイク選択 → {}", name);
    spawn(&Tray::select_microphone, std::move(name));
  } else if (id == "quit") {
    log::info(kTarget, "トレイメニュー: 終了");
    deps_.host->request_exit(0);
  } else if (id == "widget_toggle") {
    log::info(kTarget, "トレイメニュー: ウィジェット表示トグル");
    spawn(&Tray::toggle_widget);
  } else if (id == "toggle_offline") {
    spawn(&Tray::toggle_offline_mode);
  } else if (id == "toggle_silence") {
    spawn(&Tray::toggle_setting, "silence_auto_stop");
  } else if (id == "toggle_translation") {
    spawn(&Tray::toggle_setting, "translation_enabled");
  }
}

void Tray::select_microphone(const std::string& name) {
  auto guard = deps_.database->lock();
  write_menu_setting(guard.conn(), kTarget, "microphone_device_id", json_text(Json(name)));
  announce(*deps_.events, "microphone_device_id");
  schedule_tray_rebuild();
}

void Tray::toggle_offline_mode() {
  auto guard = deps_.database->lock();
  const std::string mode(choice_text(next_mode(load_or_default(guard.conn()))));
  write_menu_setting(guard.conn(), kTarget, "transcription_mode", json_text(Json(mode)));
  log::info(kTarget, "トレイメニュー: 文字起こしモード → {}", mode);
  announce(*deps_.events, "transcription_mode");
  schedule_tray_rebuild();
}

void Tray::toggle_setting(const std::string& key) {
  {
    auto guard = deps_.database->lock();
    const bool value = !flag_of(load_or_default(guard.conn()), key);
    write_menu_setting(guard.conn(), kTarget, key, value ? "true" : "false");
    log::info(kTarget, "トレイメニュー: {} → {}", key, value);
    announce(*deps_.events, key);
    schedule_tray_rebuild();
  }
  if (key == "translation_enabled") apply_local_server_rule(Origin::Tray);
}

void Tray::toggle_widget() {
  Choice<WidgetPreset> next = WidgetPreset::Hidden;
  {
    auto guard = deps_.database->lock();
    const Choice<WidgetPreset> current = overlay::read_widget_display_preset(guard.conn());
    if (current != WidgetPreset::Hidden) {
      write_menu_setting(guard.conn(), kTarget, kPresetBeforeHidingKey, json_text(Json(current.text())));
    } else {
      // Not part of the record: what the tray hid, kept as its text so any preset comes back as it was.
      auto prev = settings::get_setting_value(guard.conn(), kPresetBeforeHidingKey);
      std::optional<std::string> decoded;
      if (prev && *prev) decoded = parse_json_string(**prev);
      next = decoded ? Choice<WidgetPreset>(std::move(*decoded)) : WidgetPreset::Always;
    }
    write_menu_setting(guard.conn(), kTarget, "widget_display_preset", json_text(Json(next.text())));
  }
  if (deps_.widget) {
    if (next == WidgetPreset::Hidden) deps_.widget->hide();
    else if (next == WidgetPreset::Always) deps_.widget->show();
  }
  announce(*deps_.events, "widget_display_preset");
  schedule_tray_rebuild();
}

void Tray::apply_local_server_rule(Origin origin) {
  if (!deps_.local_server) return;
  deps_.local_server->settings_changed([origin](const AppError& e) {
    if (origin == Origin::Tray) log::warn(kTarget, "Ollamaサーバーの自動起動に失敗(トレイ): {}", e.message());
    else log::warn(log_target::kApp, "Ollamaサーバーの自動起動に失敗(ウィジェット): {}", e.message());
  });
}

}  // namespace orevani::tray
