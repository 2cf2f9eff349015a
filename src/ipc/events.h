#pragma once

#include <string>
#include <vector>

#include "ipc/registry.h"

namespace orevani::ipc {

struct EventSpec {
  std::string name;
  std::string docs;
  TypeDesc payload;
};

// The events of core/event_names.h with their payload types, in the list's order; the payload
// records are added to `table`.
std::vector<EventSpec> build_event_registry(RecordTypeTable& table);

}  // namespace orevani::ipc
