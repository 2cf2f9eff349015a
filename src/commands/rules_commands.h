#pragma once

#include "ipc/command.h"

namespace orevani {

// Output rules.
namespace commands {
ipc::CommandOutput list_rules(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput add_rule(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_rule(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput clear_rules(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
