#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

// list_models, download_model, cancel_model_download, delete_model and detect_gpu.
void register_model_commands(ipc::Dispatcher& d);

}  // namespace orevani
