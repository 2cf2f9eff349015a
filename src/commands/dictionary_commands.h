#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

void register_dictionary_commands(ipc::Dispatcher& d);

}  // namespace orevani
