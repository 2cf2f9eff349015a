#pragma once

#include <string>
#include <vector>

#include "ipc/registry.h"

namespace orevani::ipc {

// The front end's `commands` module, generated from the registry.
std::string generate_typescript(const std::vector<CommandSpec>& commands, const RecordTypeTable& types);

inline constexpr const char* kBindingsPath = "frontend/src/bindings/commands.ts";

}  // namespace orevani::ipc
