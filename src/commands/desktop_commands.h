#pragma once

#include "ipc/command.h"

namespace orevani {

// The tray menu rebuild, the widget window's visibility, position and context menu.
namespace commands {
ipc::CommandOutput rebuild_tray_menu(AppContext& ctx, const ipc::CommandArgs& args);
// The labels follow the stored language, which the front end saves before it calls this.
ipc::CommandOutput update_tray_language(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput set_widget_visible(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput save_widget_position(AppContext& ctx, const ipc::CommandArgs& args);
// The widget keeps receiving mouse events everywhere on this platform.
ipc::CommandOutput is_cursor_over_widget_bar(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput show_widget_context_menu(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
