#include "platform/linux/x11_quiet_errors.h"

#include <atomic>
#include <map>
#include <mutex>

namespace orevani::platform::x11 {
namespace {

std::mutex g_mutex;
std::map<Display*, unsigned long> g_displays;
std::atomic<XErrorHandler> g_next{nullptr};

int quiet_handler(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_mutex);
    auto it = g_displays.find(display);
    if (it != g_displays.end()) {
      ++it->second;
      return 0;
    }
  }
  if (auto next = g_next.load()) return next(display, event);
  return 0;
}

}  // namespace

void register_quiet_display(Display* display) {
  {
    std::lock_guard lock(g_mutex);
    g_displays.emplace(display, 0);
  }
  quiet_errors();
}

void unregister_quiet_display(Display* display) {
  std::lock_guard lock(g_mutex);
  g_displays.erase(display);
}

void quiet_errors() {
  XErrorHandler previous = XSetErrorHandler(quiet_handler);
  if (previous != quiet_handler && previous != nullptr) g_next = previous;
}

unsigned long quiet_error_count(Display* display) {
  std::lock_guard lock(g_mutex);
  auto it = g_displays.find(display);
  return it == g_displays.end() ? 0 : it->second;
}

}  // namespace orevani::platform::x11
