#include "platform/linux/x11_global_shortcut.h"

#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cctype>
#include <cerrno>

#include "core/runtime.h"
#include "platform/linux/x11_key_tap.h"

namespace orevani::platform {

namespace {

std::string keysym_name(const std::string& key) {
  if (key == "Space") return "space";
  if (key == "Enter") return "Return";
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0])))
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  return key;  // Escape, Tab, F1…F12, 0…9
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(std::string display_name) : display_name_(std::move(display_name)) {}

X11GlobalShortcut::~X11GlobalShortcut() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!write(wake_[1], "s", 1);
  if (thread_.joinable()) thread_.join();
  if (dpy_) XCloseDisplay(dpy_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

TextResult<void> X11GlobalShortcut::ensure_open() {
  if (dpy_) return {};
  dpy_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!dpy_) return std::unexpected(std::string("cannot open the X display"));
  if (pipe(wake_) != 0) return std::unexpected(std::string("cannot create a pipe"));
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy_, True, &supported);
  return {};
}

TextResult<void> X11GlobalShortcut::register_shortcut(const ShortcutSpec& desc, Handler handler) {
  std::lock_guard lock(mutex_);
  if (auto r = ensure_open(); !r) return r;
  const KeySym sym = XStringToKeysym(keysym_name(desc.key).c_str());
  const unsigned kc = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
  if (!kc) return std::unexpected("no key code for " + desc.key);
  const auto masks = x11::modifier_masks(dpy_);
  unsigned mask = 0;
  if (desc.modifiers & ShortcutSpec::Ctrl) mask |= ControlMask;
  if (desc.modifiers & ShortcutSpec::Shift) mask |= ShiftMask;
  if (desc.modifiers & ShortcutSpec::Alt) mask |= masks.alt;
  if (desc.modifiers & ShortcutSpec::Super) mask |= masks.super;

  relevant_mask_ = ControlMask | ShiftMask | masks.alt | masks.super;
  const Window root = DefaultRootWindow(dpy_);
  const auto variants = x11::lock_variants(mask, masks.numlock);
  {
    x11::ErrorTrap trap(dpy_);
    for (unsigned m : variants) XGrabKey(dpy_, static_cast<int>(kc), m, root, True, GrabModeAsync, GrabModeAsync);
    if (trap.sync_and_check() != 0) {
      for (unsigned m : variants) XUngrabKey(dpy_, static_cast<int>(kc), m, root);
      return std::unexpected(std::string("the key combination is held by another application"));
    }
  }
  entries_.push_back({kc, mask, std::move(handler)});
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
  return {};
}

void X11GlobalShortcut::serve() {
  set_thread_name("global-shortcut");
  const int xfd = ConnectionNumber(dpy_);
  while (!stop_) {
    std::vector<std::pair<Handler, ShortcutState>> calls;
    {
      std::lock_guard lock(mutex_);
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        for (auto& e : entries_) {
          if (e.keycode != ev.xkey.keycode) continue;
          if (ev.type == KeyPress) {
            if ((ev.xkey.state & relevant_mask_) != e.mask || e.down) continue;  // held keys repeat
            e.down = true;
            calls.emplace_back(e.handler, ShortcutState::Pressed);
          } else if (e.down) {
            e.down = false;
            calls.emplace_back(e.handler, ShortcutState::Released);
          }
        }
      }
    }
    for (auto& [h, s] : calls) h(s);
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (XPending(dpy_) > 0) continue;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char buf[16];
      (void)!read(wake_[0], buf, sizeof(buf));
    }
  }
}

}  // namespace orevani::platform
