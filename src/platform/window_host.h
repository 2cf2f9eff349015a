#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "platform/menu.h"

namespace orevani::platform {

// Whether the application shows in the task switcher (the Dock on macOS).
enum class ActivationPolicy { Regular, Accessory };

// A monitor in physical pixels of the desktop's global coordinate space.
struct Monitor {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What the start-up, the tray, the widget and the window handlers need of the window shell. The
// shell carries every call out on the main thread; a call from another thread waits for it there.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Creates the window "main" hidden; the error is the shell's text.
  virtual TextResult<void> create_main_window() = 0;
  // Creates the window "widget" hidden, once; a second call succeeds without doing anything.
  virtual TextResult<void> create_widget_window() = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Restores, shows and focuses "main", then sets the policy Regular.
  virtual void show_main_window() = 0;
  // Hides "main" and sets the policy Accessory.
  virtual void hide_main_window() = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Shows a window without focusing it.
  virtual TextResult<void> show_window(std::string_view label) = 0;
  // Moves a window's outer frame to a physical position.
  virtual TextResult<void> move_window(std::string_view label, int x, int y) = 0;
  virtual TextResult<void> set_always_on_top(std::string_view label) = 0;
  // Every monitor in the platform's order, and the primary one (none when the platform names none).
  virtual TextResult<std::vector<Monitor>> monitors() = 0;
  virtual TextResult<std::optional<Monitor>> primary_monitor() = 0;
  // Creates the tray icon "main-tray" once; the error ends the start.
  virtual TextResult<void> init_tray() = 0;
  // Replaces the tray's menu; false when there is no tray. Chosen rows reach `on_item`.
  virtual TextResult<bool> set_tray_menu(const Menu& menu, MenuHandler on_item) = 0;
  // Pops a menu up over the window at the pointer; chosen rows reach `on_item`.
  virtual TextResult<void> popup_menu(std::string_view label, const Menu& menu, MenuHandler on_item) = 0;
  // Ends the event loop; the process then runs its exit handling and exits with `code`.
  virtual void request_exit(int code) = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // Absolute path of a bundled resource such as "resources/models/silero_vad_v4.onnx"; the file
  // need not exist.
  virtual TextResult<std::filesystem::path> resource_path(std::string_view relative) = 0;
};

}  // namespace orevani::platform
