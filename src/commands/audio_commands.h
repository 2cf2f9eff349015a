#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

// list_audio_devices.
void register_audio_commands(ipc::Dispatcher& d);

}  // namespace orevani
