#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

// get_model_status: the offline engine's loaded model and loading flag.
void register_model_status_commands(ipc::Dispatcher& d);

}  // namespace orevani
