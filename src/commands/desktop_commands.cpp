#include "commands/desktop_commands.h"

#include "app/app_context.h"
#include "overlay/widget_window.h"
#include "tray/tray.h"

namespace orevani {

namespace {

ipc::CommandOutput rebuild_tray_menu(AppContext& ctx, const ipc::CommandArgs&) {
  if (ctx.tray) ctx.tray->rebuild_tray_menu();
  return Json();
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

ipc::CommandOutput show_widget_context_menu(AppContext& ctx, const ipc::CommandArgs&) {
  if (ctx.tray) ctx.tray->show_widget_context_menu();
  return Json();
}

}  // namespace

void register_desktop_commands(ipc::Dispatcher& d) {
  d.bind("rebuild_tray_menu", rebuild_tray_menu);
  // The labels follow the stored language, which the front end saves before it calls this.
  d.bind("update_tray_language", rebuild_tray_menu);
  d.bind("set_widget_visible", set_widget_visible);
  d.bind("save_widget_position", save_widget_position);
  // The widget keeps receiving mouse events everywhere on this platform.
  d.bind("is_cursor_over_widget_bar", [](AppContext&, const ipc::CommandArgs&) -> ipc::CommandOutput { return Json(true); });
  d.bind("show_widget_context_menu", show_widget_context_menu);
}

}  // namespace orevani
