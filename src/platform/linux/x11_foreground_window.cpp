#include "platform/linux/x11_foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <glib.h>

#include "platform/linux/x11_quiet_errors.h"

namespace orevani::platform {
namespace {

// One property as raw items; empty when absent or unreadable.
template <typename T>
std::vector<T> property(Display* d, Window w, const char* name, Atom type) {
  std::vector<T> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(d, name, False);
  if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) != Success)
    return out;
  if (data && actual != None) {
    if (format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
    } else if (format == 8) {
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(data[i]));
    }
  }
  if (data) XFree(data);
  return out;
}

Window active_window(Display* d) {
  auto w = property<Window>(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return w.empty() ? None : w[0];
}

std::optional<std::string> comm_of(Display* d, Window w) {
  auto pid = property<unsigned long>(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::string();
  std::ifstream in("/proc/" + std::to_string(pid[0]) + "/comm");
  if (!in) return std::string();
  std::string name;
  std::getline(in, name);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
  return name;
}

std::optional<std::string> title_of(Display* d, Window w) {
  auto title = property<char>(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  if (title.empty()) title = property<char>(d, w, "WM_NAME", AnyPropertyType);
  std::string text(title.begin(), title.end());
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

// The managed top-level windows, bottom to top.
std::vector<Window> client_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  auto windows = property<Window>(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (windows.empty()) windows = property<Window>(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  return windows;
}

}  // namespace

X11ForegroundWindow::X11ForegroundWindow() = default;

X11ForegroundWindow::~X11ForegroundWindow() {
  if (display_) {
    x11::unregister_quiet_display(display_);
    XCloseDisplay(display_);
  }
}

Display* X11ForegroundWindow::display() {
  if (!display_) {
    display_ = XOpenDisplay(nullptr);
    if (display_) x11::register_quiet_display(display_);
  }
  if (display_) x11::quiet_errors();
  return display_;
}

std::optional<std::string> X11ForegroundWindow::process_name() {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (!d) return std::nullopt;
  const Window w = active_window(d);
  if (w == None) return std::string();
  return comm_of(d, w);
}

std::optional<std::string> X11ForegroundWindow::window_title() {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (!d) return std::nullopt;
  const Window w = active_window(d);
  if (w == None) return std::string();
  return title_of(d, w);
}

std::vector<DesktopWindow> X11ForegroundWindow::windows() {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (!d) return {};
  std::vector<DesktopWindow> out;
  const auto windows = client_windows(d);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    auto name = comm_of(d, *it);
    auto title = title_of(d, *it);
    if (name && title) out.push_back({std::move(*name), std::move(*title)});
  }
  return out;
}

TextResult<void> X11ForegroundWindow::activate(const std::string& name) {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (!d) return std::unexpected(std::string("ディスプレイに接続できません"));
  const Window root = DefaultRootWindow(d);
  const auto windows = client_windows(d);
  // The topmost window of that process is the one the user last worked in.
  Window target = None;
  for (auto it = windows.rbegin(); it != windows.rend() && target == None; ++it)
    if (comm_of(d, *it) == name) target = *it;
  if (target == None) return std::unexpected("ウィンドウが見つかりません: " + name);

  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager-like tool: window managers obey without focus-stealing checks
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = static_cast<long>(active_window(d));
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);
  for (int i = 0; i < 50; ++i) {
    if (active_window(d) == target) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected("ウィンドウを前面にできませんでした: " + name);
}

}  // namespace orevani::platform
