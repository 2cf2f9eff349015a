// The shell's own commands (plugin:event|*, plugin:window|*, plugin:opener|*): window geometry,
// events between windows and opening links.
#include <cmath>

#include "core/logging.h"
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
}  // namespace

void Shell::handle_shell_command(Window& caller, const Json& id, const std::string& cmd, const Json& args) {
  auto fail = [&](std::string text) { reply(caller.label, id, std::unexpected(std::move(text))); };
  auto ok = [&](Json value) { reply(caller.label, id, std::move(value)); };

  Window* target = &caller;
  if (args.is_object() && args.contains("label") && args["label"].is_string()) {
    target = find(args["label"].get<std::string>());
    if (!target) return fail(fmt::format("window not found: {}", args["label"].get<std::string>()));
  }
  GtkWindow* win = GTK_WINDOW(target->window);
  int scale = std::max(1, gtk_widget_get_scale_factor(target->window));

  if (cmd == "plugin:event|emit") {
    if (!args.contains("event") || !args["event"].is_string()) return fail("invalid args `event` for command emit");
    ctx_.events->emit(args["event"].get<std::string>(), args.value("payload", Json()));
    return ok(Json());
  }
  if (cmd == "plugin:event|emit_to") {
    if (!args.contains("event") || !args["event"].is_string()) return fail("invalid args `event` for command emit_to");
    std::string to = args.contains("target") && args["target"].is_string() ? args["target"].get<std::string>() : "";
    dispatch_event(args["event"].get<std::string>(), args.value("payload", Json()), to);
    return ok(Json());
  }
  if (cmd == "plugin:event|listen") return ok(Json(next_listener_id_++));
  if (cmd == "plugin:event|unlisten") return ok(Json());
  if (cmd == "plugin:window|outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return ok(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (cmd == "plugin:window|inner_size" || cmd == "plugin:window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return ok(Json{{"width", width * scale}, {"height", height * scale}});
  }
  if (cmd == "plugin:window|scale_factor") return ok(Json(static_cast<double>(scale)));
  if (cmd == "plugin:window|is_visible") return ok(Json(static_cast<bool>(gtk_widget_get_visible(target->window))));
  if (cmd == "plugin:window|title") return ok(Json(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : "")));
  if (cmd == "plugin:window|set_size") {
    auto size = read_pair(args, "width", "height");
    if (!size || size->a <= 0 || size->b <= 0) return fail("invalid args `value` for command set_size");
    double f = size->type == "Physical" ? 1.0 / scale : 1.0;
    int width = static_cast<int>(std::lround(size->a * f));
    int height = static_cast<int>(std::lround(size->b * f));
    gtk_widget_set_size_request(GTK_WIDGET(target->view), -1, -1);
    gtk_window_resize(win, width, height);
    return ok(Json());
  }
  if (cmd == "plugin:window|set_position") {
    auto pos = read_pair(args, "x", "y");
    if (!pos) return fail("invalid args `value` for command set_position");
    double f = pos->type == "Logical" ? 1.0 : 1.0 / scale;
    gtk_window_move(win, static_cast<int>(std::lround(pos->a * f)), static_cast<int>(std::lround(pos->b * f)));
    return ok(Json());
  }
  if (cmd == "plugin:window|set_ignore_cursor_events") {
    auto flag = read_flag(args);
    if (!flag) return fail("invalid args `value` for command set_ignore_cursor_events");
    GdkWindow* gdk = gtk_widget_get_window(target->window);
    if (!gdk) return fail("window is not realized");
    if (*flag) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return ok(Json());
  }
  if (cmd == "plugin:window|start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(target->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
    return ok(Json());
  }
  if (cmd == "plugin:opener|open_url") {
    std::string url = args.is_object() && args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    if (url.empty()) return fail("invalid args `url` for command open_url");
    if (!manifest_.capability.url_allowed(url)) return fail(fmt::format("Not allowed to open url {}", url));
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &err)) {
      std::string text = err->message;
      g_error_free(err);
      return fail(text);
    }
    return ok(Json());
  }
  fail(ipc::Dispatcher::not_found_text(cmd));
}

}  // namespace orevani::shell
