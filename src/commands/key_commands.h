#pragma once

#include "ipc/command.h"

namespace orevani {

// API keys of the remote services.
namespace commands {
ipc::CommandOutput validate_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput set_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_api_key_exists(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput validate_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput set_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_gemini_api_key_exists(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
