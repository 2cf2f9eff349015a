#pragma once

#include "ipc/command.h"

namespace orevani {

// Transcription history.
namespace commands {
ipc::CommandOutput get_history(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput search_history(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_history_entry(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
