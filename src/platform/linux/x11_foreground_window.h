#pragma once

#include <mutex>

#include "platform/foreground_window.h"

typedef struct _XDisplay Display;

namespace orevani::platform {

// The active window by EWMH (needs a window manager): `_NET_ACTIVE_WINDOW`, its `_NET_WM_PID`
// read as /proc/PID/comm, and `_NET_WM_NAME`; activation by a `_NET_ACTIVE_WINDOW` client message.
class X11ForegroundWindow final : public ForegroundWindow {
 public:
  X11ForegroundWindow();
  ~X11ForegroundWindow() override;
  std::optional<std::string> process_name() override;
  std::optional<std::string> window_title() override;
  TextResult<void> activate(const std::string& process_name) override;
  std::vector<DesktopWindow> windows() override;

 private:
  Display* display();
  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace orevani::platform
