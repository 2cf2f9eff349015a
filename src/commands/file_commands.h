#pragma once

#include "ipc/command.h"

namespace orevani {

// Saving a text through the system's save dialog, the lists the category editor offers, and the
// two built-in licence texts.
namespace commands {
ipc::CommandOutput save_text_file(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_running_processes(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_browser_window_titles(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_license_text(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput get_third_party_licenses(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
