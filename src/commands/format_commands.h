#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

void register_format_commands(ipc::Dispatcher& d);

}  // namespace orevani
