#pragma once

#include "ipc/command.h"

namespace orevani {

// The offline engine's loaded model and loading flag; the application's version.
namespace commands {
ipc::CommandOutput get_model_status(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_app_version(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
