#include "commands/settings_commands.h"

#include <algorithm>

#include "commands/app_context.h"
#include "core/logging.h"
#include "services/settings_service.h"

namespace orevani {

const std::array<std::string_view, 52> kAllowedSettingKeys = {
    "language",
    "auto_start",
    "auto_update",
    "sound_effect",
    "widget_display_preset",
    "widget_display_from",
    "widget_display_to",
    "widget_compact_mode",
    "widget_theme",
    "start_minimized",
    "tray_left_click_action",
    "paste_method",
    "clipboard_handling",
    "auto_submit_key",
    "tray_menu_settings",
    "tray_menu_history",
    "tray_menu_translation",
    "tray_menu_microphone",
    "tray_menu_realtime",
    "tray_menu_silence",
    "tray_menu_offline",
    "widget_menu_settings",
    "widget_menu_history",
    "widget_menu_translation",
    "widget_menu_microphone",
    "widget_menu_realtime",
    "widget_menu_silence",
    "widget_menu_offline",
    "microphone_device_id",
    "toggle_hotkey_key",
    "toggle_hotkey_modifiers",
    "ptt_hotkey_key",
    "ptt_hotkey_modifiers",
    "realtime_transcription",
    "silence_auto_stop",
    "silence_threshold_sec",
    "transcription_mode",
    "online_model",
    "offline_model",
    "transcription_language",
    "format_enabled",
    "output_rules_mode",
    "output_rules_model",
    "offline_output_rules_model",
    "translation_enabled",
    "translation_mode",
    "online_translation_model",
    "output_language",
    "offline_translation_model",
    "translation_prompts",
    "widget_position_x",
    "widget_position_y",
};

namespace {

constexpr const char* kTarget = "taliro_lib::commands::settings_commands";
constexpr std::string_view kTriggerKeys[] = {"format_enabled", "output_rules_mode", "translation_mode",
                                             "translation_enabled"};

}  // namespace

namespace commands {

ipc::CommandOutput get_settings(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->lock();
  auto s = settings::load_settings(guard.conn());
  if (!s) return std::unexpected(s.error());
  return to_json(*s);
}

ipc::CommandOutput update_setting(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string key = args.text(0);
  const std::string value = args.text(1);
  if (std::find(kAllowedSettingKeys.begin(), kAllowedSettingKeys.end(), key) == kAllowedSettingKeys.end()) {
    log::warn(kTarget, "不正な設定キーを無視: {}", key);
    return std::unexpected("不正な設定キー: " + key);
  }
  auto guard = ctx.database->lock();
  if (auto r = settings::save_setting(guard.conn(), key, value); !r) return std::unexpected(r.error());
  log::info(kTarget, "設定を更新: {}", key);

  if (std::find(std::begin(kTriggerKeys), std::end(kTriggerKeys), key) != std::end(kTriggerKeys) && ctx.local_server) {
    const bool needed = needs_ollama(guard.conn());
    const bool installed = ctx.local_server->is_binary_installed();
    auto server = ctx.local_server;
    auto task = [needed, installed, server] {
      if (needed && installed) {
        if (auto r = server->ensure_running(); !r)
          log::warn(kTarget, "Ollamaサーバーの自動起動に失敗: {}", r.error().message());
      } else if (!needed) {
        server->stop_server();
      }
    };
    if (ctx.runtime) ctx.runtime->spawn(std::move(task));
    else task();
  }
  return Json();
}

ipc::CommandOutput set_auto_start(AppContext& ctx, const ipc::CommandArgs& args) {
  const bool enabled = args.boolean(0);
  if (!ctx.autostart) return std::unexpected(std::string("start at login is not available"));
  auto guard = ctx.database->lock();
  // The login item changes first and the setting follows only when it did, so the two agree.
  auto changed = enabled ? ctx.autostart->enable() : ctx.autostart->disable();
  if (!changed) return std::unexpected(changed.error());
  if (auto r = settings::save_setting(guard.conn(), "auto_start", enabled ? "true" : "false"); !r) {
    (void)(enabled ? ctx.autostart->disable() : ctx.autostart->enable());
    return std::unexpected(r.error());
  }
  log::info(kTarget, "自動起動設定を変更: enabled={}", enabled ? "true" : "false");
  return Json();
}

}  // namespace commands

}  // namespace orevani
