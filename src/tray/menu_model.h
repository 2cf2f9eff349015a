#pragma once

#include <vector>

#include "audio/devices.h"
#include "core/app_error.h"
#include "models/settings.h"
#include "platform/menu.h"

namespace orevani::tray {

using Devices = AppResult<std::vector<audio::AudioDevice>>;

// The tray menu for a settings record and the input devices (an unreadable list leaves the
// microphone submenu empty). Japanese labels only when `language` is exactly "ja".
platform::Menu build_tray_menu(const Settings& s, const Devices& devices);

// The widget's context menu, built the same way.
platform::Menu build_widget_menu(const Settings& s, const Devices& devices);

}  // namespace orevani::tray
