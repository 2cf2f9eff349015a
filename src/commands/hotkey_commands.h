#pragma once

#include <string>
#include <vector>

#include "ipc/command.h"

namespace orevani {

// Hotkey bindings and the shortcut status.
namespace commands {
ipc::CommandOutput get_hotkey_bindings(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput change_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput reset_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput suspend_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput resume_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_shortcut_status(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput open_accessibility_settings(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

// Validates and applies one binding: memory and both settings, or a refusal as a BindingResponse.
// A failed settings write rejects the call and leaves memory and settings as they were.
ipc::CommandOutput apply_hotkey_binding(AppContext& ctx, const std::string& id, const std::string& key,
                                        const std::vector<std::string>& modifiers);

}  // namespace orevani
