#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "ipc/registry.h"

namespace orevani {

// Why `value` is not of `type` as the page's bindings declare it; nothing when it is. Strict:
// records carry exactly their fields (a nullable one as null, never absent), numbers fit.
std::optional<std::string> type_mismatch(const ipc::TypeDesc& type, const Json& value);

// The same for an event against the core's event table; an unknown name is a mismatch too.
std::optional<std::string> event_contract_violation(std::string_view event, const Json& payload);

}  // namespace orevani
