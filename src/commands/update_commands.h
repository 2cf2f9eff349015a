#pragma once

#include "ipc/command.h"

namespace orevani::commands {

// Installs the pending update and restarts into it once no dictation is under way.
ipc::CommandOutput apply_update(AppContext& ctx, const ipc::CommandArgs& args);

}  // namespace orevani::commands
