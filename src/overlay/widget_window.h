#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/database.h"
#include "models/setting_choices.h"
#include "overlay/widget_geometry.h"
#include "platform/window_host.h"

namespace orevani::overlay {

inline constexpr const char* kWidgetLabel = "widget";

// Runs a task on the async runtime (or at once where there is none).
using Spawner = std::function<void(std::function<void()>)>;

// The stored widget_display_preset decoded as a JSON string; "always" when absent or unreadable.
Choice<WidgetPreset> read_widget_display_preset(db::Connection& conn);
// Both saved coordinates, or none when either is missing or does not parse.
std::optional<Point> read_widget_position(db::Connection& conn);

// The native side of the floating widget: where it shows, hiding it, and remembering where the
// user dragged it. Holds no state: positions live in the window system and the settings table.
class WidgetWindow {
 public:
  WidgetWindow(db::Database& database, platform::WindowHost& host, Spawner spawn);

  // Places the widget at its saved position (when it is still on a monitor) or its default one,
  // keeps it above and shows it. The caller must not hold the database lock.
  void show();
  void hide();
  // Clamps the point into a monitor, moves the window when that changed it, and stores the
  // result on the runtime; returns without waiting for the database.
  void save_position(std::int32_t x, std::int32_t y);
  // Writes both coordinates; a failed write is logged and the other is still written.
  void store_position(std::int32_t x, std::int32_t y);

 private:
  db::Database& database_;
  platform::WindowHost& host_;
  Spawner spawn_;
};

}  // namespace orevani::overlay
