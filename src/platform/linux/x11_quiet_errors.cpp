#include "platform/linux/x11_quiet_errors.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace orevani::platform::x11 {
namespace {

struct DisplayErrors {
  int registrations = 0;  // quiet registrations and live traps
  int traps = 0;
  unsigned long count = 0;
  int first_trapped = 0;
};

std::mutex g_mutex;
std::map<Display*, DisplayErrors> g_displays;
XErrorHandler g_next = nullptr;

int handler(Display* display, XErrorEvent* event) {
  XErrorHandler next = nullptr;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_displays.find(display);
    if (it != g_displays.end()) {
      ++it->second.count;
      if (it->second.traps > 0 && !it->second.first_trapped) it->second.first_trapped = event->error_code;
      return 0;
    }
    next = g_next;
  }
  return next ? next(display, event) : 0;
}

void add(Display* display, bool trap) {
  std::lock_guard lock(g_mutex);
  auto& d = g_displays[display];
  ++d.registrations;
  if (trap) {
    ++d.traps;
    d.first_trapped = 0;
  }
}

void remove(Display* display, bool trap) {
  std::lock_guard lock(g_mutex);
  auto it = g_displays.find(display);
  if (it == g_displays.end()) return;
  if (trap) --it->second.traps;
  if (--it->second.registrations <= 0) g_displays.erase(it);
}

}  // namespace

void register_quiet_display(Display* display) {
  add(display, false);
  quiet_errors();
}

void unregister_quiet_display(Display* display) { remove(display, false); }

void quiet_errors() {
  // Xlib serialises XSetErrorHandler itself; installing ours twice is harmless.
  XErrorHandler previous = XSetErrorHandler(handler);
  if (previous != handler && previous != nullptr) {
    std::lock_guard lock(g_mutex);
    g_next = previous;
  }
}

unsigned long quiet_error_count(Display* display) {
  std::lock_guard lock(g_mutex);
  auto it = g_displays.find(display);
  return it == g_displays.end() ? 0 : it->second.count;
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy) {
  XSync(dpy_, False);
  add(dpy_, true);
  quiet_errors();
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  remove(dpy_, true);
}

int ErrorTrap::sync_and_check() {
  XSync(dpy_, False);
  std::lock_guard lock(g_mutex);
  auto it = g_displays.find(dpy_);
  if (it == g_displays.end()) return 0;
  const int e = it->second.first_trapped;
  it->second.first_trapped = 0;
  return e;
}

}  // namespace orevani::platform::x11
