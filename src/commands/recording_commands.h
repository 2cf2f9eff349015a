#pragma once

#include "ipc/command.h"

namespace orevani {

// The recording state.
namespace commands {
ipc::CommandOutput get_recording_state(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput toggle_recording(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
