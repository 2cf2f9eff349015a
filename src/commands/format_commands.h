#pragma once

#include "ipc/command.h"

namespace orevani {

// Format categories.
namespace commands {
ipc::CommandOutput list_format_categories(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput add_format_category(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput update_format_category(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_format_category(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput reorder_format_categories(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
