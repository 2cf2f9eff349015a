#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

void register_history_commands(ipc::Dispatcher& d);

}  // namespace orevani
