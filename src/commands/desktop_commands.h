#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

// The tray menu rebuild, the widget window's visibility, position and context menu.
void register_desktop_commands(ipc::Dispatcher& d);

}  // namespace orevani
