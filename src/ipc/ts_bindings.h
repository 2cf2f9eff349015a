#pragma once

#include <string>
#include <vector>

#include "ipc/events.h"
#include "ipc/registry.h"

namespace orevani::ipc {

// The front end's `commands` module, generated from the registry: the record types, the settings
// keys with their values, the events with their payloads and the commands. `types` holds the
// records of both tables and the settings key.
std::string generate_typescript(const std::vector<CommandSpec>& commands, const std::vector<EventSpec>& events,
                                const RecordTypeTable& types);

// The module from the core's own tables.
std::string generate_bindings();

inline constexpr const char* kBindingsPath = "frontend/src/bindings/commands.ts";

}  // namespace orevani::ipc
