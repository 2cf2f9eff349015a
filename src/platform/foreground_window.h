#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// A top-level window on the desktop: its process name (as process_name() gives it) and title.
struct DesktopWindow {
  std::string process_name;
  std::string title;
};

// The frontmost application: its process name and front window title, and bringing a process back
// to the front. Queries may be slow or hang; callers put a time limit around them.
class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The frontmost process's name; nullopt when the query cannot be run at all; empty when it ran
  // but found no frontmost window.
  virtual std::optional<std::string> process_name() = 0;
  // The front window's title; nullopt when it cannot be read.
  virtual std::optional<std::string> window_title() = 0;
  // Brings the named process's window to the front. The error is the facility's own text.
  virtual TextResult<void> activate(const std::string& process_name) = 0;
  // Every top-level window, topmost first; empty when the desktop cannot be asked.
  virtual std::vector<DesktopWindow> windows() { return {}; }
};

}  // namespace orevani::platform
