#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

void register_key_commands(ipc::Dispatcher& d);

}  // namespace orevani
