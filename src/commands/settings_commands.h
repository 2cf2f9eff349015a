#pragma once

#include <array>
#include <string_view>

#include "ipc/command.h"
#include "models/settings.h"

namespace orevani {

// The keys update_setting accepts, compared exactly: every field's key, then the widget position.
extern const std::array<std::string_view, kSettingFieldCount + 2> kAllowedSettingKeys;

// Settings.
namespace commands {
ipc::CommandOutput get_settings(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput update_setting(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput set_auto_start(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
