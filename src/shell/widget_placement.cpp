// Placing the widget window: at its saved position when that lies on a monitor, otherwise at the
// default spot on the primary monitor.
#include <cmath>

#include "core/logging.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

void Shell::show_widget_window(std::optional<int> x, std::optional<int> y) {
  Window* w = find("widget");
  if (!w) {
    log::warn("taliro_lib", "ウィジェットウィンドウが見つかりません");
    return;
  }
  GtkWindow* win = GTK_WINDOW(w->window);
  int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
  GdkDisplay* display = gdk_display_get_default();
  bool placed = false;
  if (x && y) {
    bool inside = false;
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int s = gdk_monitor_get_scale_factor(m);
      if (*x >= r.x * s && *x < (r.x + r.width) * s && *y >= r.y * s && *y < (r.y + r.height) * s) inside = true;
    }
    if (inside) {
      gtk_window_move(win, *x / scale, *y / scale);
      log::debug("taliro_lib", "ウィジェット位置を復元: ({}, {})", *x, *y);
      placed = true;
    } else {
      log::info("taliro_lib", "保存されたウィジェット位置 ({}, {}) が画面外のためリセットします", *x, *y);
    }
  }
  if (!placed && display) {
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) {
      GdkRectangle r;
      gdk_monitor_get_geometry(primary, &r);
      double s = gdk_monitor_get_scale_factor(primary);
      auto trunc = [](double v) -> int {
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return INT32_MAX;
        if (v <= -2147483648.0) return INT32_MIN;
        return static_cast<int>(v);
      };
      int dx = trunc(0.5 * r.width * s + 0.5 * (-200.0 * s));
      int dy = trunc(0.8 * r.height * s);
      gtk_window_move(win, dx / scale, dy / scale);
      log::info("taliro_lib", "ウィジェットをデフォルト位置に配置: ({}, {})", dx, dy);
    }
  }
  gtk_window_set_keep_above(win, TRUE);
  gtk_widget_show(w->window);
}

}  // namespace orevani::shell
