#pragma once

#include "ipc/command.h"

namespace orevani {

// The user dictionary.
namespace commands {
ipc::CommandOutput list_dictionary(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput add_dictionary_entry(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_dictionary_entry(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput clear_dictionary(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput import_dictionary_csv(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput export_dictionary_csv(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
