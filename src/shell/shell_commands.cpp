// The shell's own commands (plugin:event|*, plugin:window|*, plugin:opener|*): window geometry,
// events between windows and opening links. One handler per entry of OREVANI_SHELL_COMMANDS.
#include <cmath>
#include <map>

#include "core/logging.h"
#include "ipc/shell_commands.h"
#include "shell/capability.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

namespace {
// Numbers of a size or position argument: {width,height} / {x,y} at the top level, or inside
// "value", "size" or "position" (with an optional "type" of "Logical" or "Physical").
struct Pair {
  double a = 0, b = 0;
  std::string type;
};
std::optional<Pair> read_pair(const Json& args, const char* first, const char* second) {
  const Json* src = &args;
  for (const char* key : {"value", "size", "position"})
    if (args.is_object() && args.contains(key) && args[key].is_object()) src = &args[key];
  if (!src->is_object() || !src->contains(first) || !src->contains(second)) return std::nullopt;
  if (!(*src)[first].is_number() || !(*src)[second].is_number()) return std::nullopt;
  Pair p{(*src)[first].get<double>(), (*src)[second].get<double>(), ""};
  if (src->contains("type") && (*src)["type"].is_string()) p.type = (*src)["type"].get<std::string>();
  else if (args.contains("type") && args["type"].is_string()) p.type = args["type"].get<std::string>();
  return p;
}

std::optional<bool> read_flag(const Json& args) {
  for (const char* key : {"value", "ignore", "enabled"})
    if (args.is_object() && args.contains(key) && args[key].is_boolean()) return args[key].get<bool>();
  if (args.is_boolean()) return args.get<bool>();
  return std::nullopt;
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
}  // namespace

// One call of a shell command: the window it acts on and its arguments.
struct ShellCall {
  Shell& shell;
  Shell::Window& target;
  const Json& args;
  GtkWindow* win;
  int scale;
};

using ShellCommandFn = ipc::CommandOutput (*)(ShellCall&);

struct ShellCommands {
  static ipc::CommandOutput event_emit(ShellCall& c) {
    const Json& args = c.args;
    if (!args.contains("event") || !args["event"].is_string()) return fail("invalid args `event` for command emit");
    c.shell.event_sink()->emit(args["event"].get<std::string>(), args.value("payload", Json()));
    return Json();
  }
  static ipc::CommandOutput event_emit_to(ShellCall& c) {
    const Json& args = c.args;
    if (!args.contains("event") || !args["event"].is_string()) return fail("invalid args `event` for command emit_to");
    std::string to = args.contains("target") && args["target"].is_string() ? args["target"].get<std::string>() : "";
    c.shell.dispatch_event(args["event"].get<std::string>(), args.value("payload", Json()), to);
    return Json();
  }
  static ipc::CommandOutput event_listen(ShellCall& c) { return Json(c.shell.next_listener_id_++); }
  static ipc::CommandOutput event_unlisten(ShellCall&) { return Json(); }
  static ipc::CommandOutput window_outer_position(ShellCall& c) {
    int x = 0, y = 0;
    gtk_window_get_position(c.win, &x, &y);
    return Json{{"x", x * c.scale}, {"y", y * c.scale}};
  }
  static ipc::CommandOutput window_inner_size(ShellCall& c) {
    int width = 0, height = 0;
    gtk_window_get_size(c.win, &width, &height);
    return Json{{"width", width * c.scale}, {"height", height * c.scale}};
  }
  static ipc::CommandOutput window_outer_size(ShellCall& c) { return window_inner_size(c); }
  static ipc::CommandOutput window_scale_factor(ShellCall& c) { return Json(static_cast<double>(c.scale)); }
  static ipc::CommandOutput window_is_visible(ShellCall& c) {
    return Json(static_cast<bool>(gtk_widget_get_visible(c.target.window)));
  }
  static ipc::CommandOutput window_title(ShellCall& c) {
    return Json(std::string(gtk_window_get_title(c.win) ? gtk_window_get_title(c.win) : ""));
  }
  static ipc::CommandOutput window_set_size(ShellCall& c) {
    auto size = read_pair(c.args, "width", "height");
    if (!size || size->a <= 0 || size->b <= 0) return fail("invalid args `value` for command set_size");
    double f = size->type == "Physical" ? 1.0 / c.scale : 1.0;
    int width = static_cast<int>(std::lround(size->a * f));
    int height = static_cast<int>(std::lround(size->b * f));
    gtk_widget_set_size_request(GTK_WIDGET(c.target.view), -1, -1);
    gtk_window_resize(c.win, width, height);
    return Json();
  }
  static ipc::CommandOutput window_set_position(ShellCall& c) {
    auto pos = read_pair(c.args, "x", "y");
    if (!pos) return fail("invalid args `value` for command set_position");
    double f = pos->type == "Logical" ? 1.0 : 1.0 / c.scale;
    gtk_window_move(c.win, static_cast<int>(std::lround(pos->a * f)), static_cast<int>(std::lround(pos->b * f)));
    return Json();
  }
  static ipc::CommandOutput window_set_ignore_cursor_events(ShellCall& c) {
    auto flag = read_flag(c.args);
    if (!flag) return fail("invalid args `value` for command set_ignore_cursor_events");
    GdkWindow* gdk = gtk_widget_get_window(c.target.window);
    if (!gdk) return fail("window is not realized");
    if (*flag) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return Json();
  }
  static ipc::CommandOutput window_start_dragging(ShellCall& c) {
    GdkDisplay* display = gtk_widget_get_display(c.target.window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(c.win, 1, x, y, gtk_get_current_event_time());
    return Json();
  }
  static ipc::CommandOutput opener_open_url(ShellCall& c) {
    const Json& args = c.args;
    std::string url =
        args.is_object() && args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    if (url.empty()) return fail("invalid args `url` for command open_url");
    if (!c.shell.manifest_.capability.url_allowed(url)) return fail(url_refusal_text(url));
    if (auto opened = open_in_browser(url); !opened) return fail(opened.error());
    return Json();
  }

  static const std::map<std::string, ShellCommandFn, std::less<>>& table() {
    static const std::map<std::string, ShellCommandFn, std::less<>> entries = {
#define OREVANI_SHELL_COMMAND_ENTRY(group, command) {"plugin:" #group "|" #command, &group##_##command},
        OREVANI_SHELL_COMMANDS(OREVANI_SHELL_COMMAND_ENTRY)
#undef OREVANI_SHELL_COMMAND_ENTRY
    };
    return entries;
  }
};

void Shell::handle_shell_command(Window& caller, const Json& id, const std::string& cmd, const Json& args) {
  Window* target = &caller;
  if (args.is_object() && args.contains("label") && args["label"].is_string()) {
    target = find(args["label"].get<std::string>());
    if (!target) return reply(caller.label, id, fail(window_not_found_text(args["label"].get_ref<const std::string&>())));
  }
  const auto& table = ShellCommands::table();
  auto it = table.find(cmd);
  if (it == table.end()) return reply(caller.label, id, fail(ipc::Dispatcher::not_found_text(cmd)));
  ShellCall call{*this, *target, args, GTK_WINDOW(target->window),
                 std::max(1, gtk_widget_get_scale_factor(target->window))};
  reply(caller.label, id, it->second(call));
}

}  // namespace orevani::shell
