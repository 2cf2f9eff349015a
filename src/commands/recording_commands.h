#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

// get_recording_state, toggle_recording.
void register_recording_commands(ipc::Dispatcher& d);

}  // namespace orevani
