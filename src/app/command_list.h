#pragma once

#include <memory>

#include "app/app_context.h"
#include "ipc/dispatcher.h"

namespace orevani {

// Builds the registry once and binds every command body that exists in this build.
std::unique_ptr<ipc::Dispatcher> make_dispatcher(AppContext& ctx);

}  // namespace orevani
