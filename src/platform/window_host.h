#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// Whether the application shows in the task switcher (the Dock on macOS).
enum class ActivationPolicy { Regular, Accessory };

// What the start-up and the window handlers need of the window shell. The shell implements it on
// the main thread; every call comes from the main thread.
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
  // Places the widget at the given physical position (or its default place), keeps it above and shows it.
  virtual void show_widget_window(std::optional<int> x, std::optional<int> y) = 0;
  // Creates the tray icon "main-tray" once; the error ends the start.
  virtual TextResult<void> init_tray() = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // Absolute path of a bundled resource such as "resources/models/silero_vad_v4.onnx"; the file
  // need not exist.
  virtual TextResult<std::filesystem::path> resource_path(std::string_view relative) = 0;
};

}  // namespace orevani::platform
