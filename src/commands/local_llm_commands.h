#pragma once

#include "ipc/command.h"

namespace orevani {

// The private local language-model server: install, model pull, status and cancel.
namespace commands {
ipc::CommandOutput ollama_get_status(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput ollama_download_binary(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput ollama_pull_model(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput ollama_cancel_operation(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
