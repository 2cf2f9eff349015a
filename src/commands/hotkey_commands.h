#pragma once

#include <string>
#include <vector>

#include "ipc/dispatcher.h"

namespace orevani {

// get_hotkey_bindings, change_hotkey_binding, reset_hotkey_binding, suspend_hotkey_binding,
// resume_hotkey_binding, get_shortcut_status, open_accessibility_settings.
void register_hotkey_commands(ipc::Dispatcher& d);

// Validates and applies one binding: memory and both settings, or a refusal as a BindingResponse.
// A failed settings write rejects the call and leaves memory and settings as they were.
ipc::CommandOutput apply_hotkey_binding(AppContext& ctx, const std::string& id, const std::string& key,
                                        const std::vector<std::string>& modifiers);

}  // namespace orevani
