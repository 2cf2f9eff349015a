#pragma once

#include <array>
#include <string_view>

#include "ipc/dispatcher.h"

namespace orevani {

// The keys update_setting accepts, compared exactly.
extern const std::array<std::string_view, 52> kAllowedSettingKeys;

void register_settings_commands(ipc::Dispatcher& d);

}  // namespace orevani
