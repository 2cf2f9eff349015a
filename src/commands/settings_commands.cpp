#include "commands/settings_commands.h"

#include <algorithm>

#include "commands/app_context.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "services/settings_service.h"

namespace orevani {

const std::array<std::string_view, kSettingFieldCount + 2> kAllowedSettingKeys = {
#define OREVANI_SETTING_KEY(member, json, key, kind, def) key,
    OREVANI_SETTINGS_FIELDS(OREVANI_SETTING_KEY)
#undef OREVANI_SETTING_KEY
    // Not in the record: the widget's saved place.
    "widget_position_x",
    "widget_position_y",
};

namespace {

constexpr const char* kTarget = log_target::kSettingsCommands;
constexpr std::string_view kTriggerKeys[] = {"format_enabled", "output_rules_mode", "translation_mode",
                                             "translation_enabled"};

}  // namespace

namespace commands {

ipc::CommandOutput get_settings(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->read();
  auto s = settings::load_settings(guard.conn());
  if (!s) return std::unexpected(s.error());
  return to_json(*s);
}

ipc::CommandOutput update_setting(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string key = args.text(0);
  const std::string value = args.text(1);
  if (std::find(kAllowedSettingKeys.begin(), kAllowedSettingKeys.end(), key) == kAllowedSettingKeys.end()) {
    log::warn(kTarget, "不正な設定キーを無視: {}", echo_value(key));
    return std::unexpected("不正な設定キー: " + echo_value(key));
  }
  const bool trigger = std::find(std::begin(kTriggerKeys), std::end(kTriggerKeys), key) != std::end(kTriggerKeys);
  {
    auto guard = ctx.database->lock();
    if (auto r = settings::save_setting(guard.conn(), key, value); !r) return std::unexpected(r.error());
    log::info(kTarget, "設定を更新: {}", key);
  }

  // The start or stop runs later, on the server's own job: it can take seconds.
  if (trigger && ctx.local_server_wanted)
    ctx.local_server_wanted->settings_changed(
        [](const AppError& e) { log::warn(kTarget, "Ollamaサーバーの自動起動に失敗: {}", e.message()); });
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
