#pragma once

#include "ipc/dispatcher.h"

namespace orevani {

void register_rules_commands(ipc::Dispatcher& d);

}  // namespace orevani
