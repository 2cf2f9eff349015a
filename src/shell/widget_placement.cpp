// Window placement for the widget: monitors, moves, keep-above and showing, in physical pixels of
// the desktop's global coordinate space.
#include <algorithm>

#include <fmt/format.h>

#include "overlay/widget_geometry.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

namespace {
platform::Monitor physical(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(m));
  const auto size = [scale](int logical) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(logical * scale, 0, UINT32_MAX));
  };
  return {overlay::saturate_i32(r.x * scale), overlay::saturate_i32(r.y * scale), size(r.width), size(r.height),
          static_cast<double>(scale)};
}

}  // namespace

TextResult<void> Shell::show_window(std::string_view label) {
  return on_main<TextResult<void>>([label = std::string(label)](Shell& s) -> TextResult<void> {
    Window* w = s.find(label);
    if (!w) return std::unexpected(fmt::format("window not found: {}", label));
    if (!gtk_widget_get_visible(w->window)) {
      // A window shown before keeps its X window while hidden: that window is moved before the
      // map, which is all it takes without a window manager, and once more when mapped (on_map).
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      if (w->place_on_map && gdk) gdk_window_move(gdk, w->place_on_map->first, w->place_on_map->second);
      gtk_widget_show(w->window);
    }
    return {};
  });
}

TextResult<void> Shell::move_window(std::string_view label, int x, int y) {
  return on_main<TextResult<void>>([label = std::string(label), x, y](Shell& s) -> TextResult<void> {
    Window* w = s.find(label);
    if (!w) return std::unexpected(fmt::format("window not found: {}", label));
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    const std::pair<int, int> place{x / scale, y / scale};
    gtk_window_move(GTK_WINDOW(w->window), place.first, place.second);
    // GTK keeps a move made while hidden for the next map only when it differs from the last
    // place GTK itself asked for: the shell keeps it too and applies it at the show.
    if (gtk_widget_get_mapped(w->window)) w->place_on_map.reset();
    else w->place_on_map = place;
    return {};
  });
}

TextResult<void> Shell::set_always_on_top(std::string_view label) {
  return on_main<TextResult<void>>([label = std::string(label)](Shell& s) -> TextResult<void> {
    GtkWidget* w = s.window_widget(label);
    if (!w) return std::unexpected(fmt::format("window not found: {}", label));
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    return {};
  });
}

TextResult<std::vector<platform::Monitor>> Shell::monitors() {
  using R = TextResult<std::vector<platform::Monitor>>;
  return on_main<R>([](Shell&) -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    std::vector<platform::Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(physical(m));
    return out;
  });
}

TextResult<std::optional<platform::Monitor>> Shell::primary_monitor() {
  using R = TextResult<std::optional<platform::Monitor>>;
  return on_main<R>([](Shell&) -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<platform::Monitor>();
    return std::optional<platform::Monitor>(physical(m));
  });
}

}  // namespace orevani::shell
