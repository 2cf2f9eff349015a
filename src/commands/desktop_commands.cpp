#include "commands/desktop_commands.h"

#include "commands/app_context.h"
#include "overlay/widget_window.h"
#include "tray/tray.h"

namespace orevani::commands {

ipc::CommandOutput rebuild_tray_menu(AppContext& ctx, const ipc::CommandArgs&) {
  if (ctx.tray) ctx.tray->rebuild_tray_menu();
  return Json();
}

ipc::CommandOutput update_tray_language(AppContext& ctx, const ipc::CommandArgs& args) {
  return rebuild_tray_menu(ctx, args);
}

ipc::CommandOutput set_widget_visible(AppContext& ctx, const ipc::CommandArgs& args) {
  if (!ctx.widget) return Json();
  if (args.boolean(0)) ctx.widget->show();
  else ctx.widget->hide();
  return Json();
}

ipc::CommandOutput save_widget_position(AppContext& ctx, const ipc::CommandArgs& args) {
  if (ctx.widget) ctx.widget->save_position(args.i32(0), args.i32(1));
  return Json();
}

ipc::CommandOutput is_cursor_over_widget_bar(AppContext&, const ipc::CommandArgs&) { return Json(true); }

ipc::CommandOutput show_widget_context_menu(AppContext& ctx, const ipc::CommandArgs&) {
  if (ctx.tray) ctx.tray->show_widget_context_menu();
  return Json();
}

}  // namespace orevani::commands
