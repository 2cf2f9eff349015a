#pragma once

#include <memory>

#include "commands/app_context.h"
#include "ipc/dispatcher.h"

namespace orevani {

// Builds the command table once, every entry with its body, over the shared objects of `ctx`.
std::unique_ptr<ipc::Dispatcher> make_dispatcher(AppContext& ctx);

}  // namespace orevani
