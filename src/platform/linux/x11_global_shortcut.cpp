#include "platform/linux/x11_global_shortcut.h"

#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cctype>
#include <cerrno>

#include "core/log_targets.h"
#include "core/logging.h"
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
  thread_.request_stop();
  if (state_->wake[1] >= 0) (void)!write(state_->wake[1], "s", 1);
  if (!thread_.stop()) log::warn(log_target::kApp, "スレッド '{}' の停止がタイムアウトしました", "global-shortcut");
}

X11GlobalShortcut::State::~State() {
  if (dpy) XCloseDisplay(dpy);
  for (int fd : wake)
    if (fd >= 0) close(fd);
}

// Called with the state's lock held.
TextResult<void> X11GlobalShortcut::ensure_open() {
  State& s = *state_;
  if (s.dpy) return {};
  s.dpy = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!s.dpy) return std::unexpected(std::string("cannot open the X display"));
  if (pipe(s.wake) != 0) return std::unexpected(std::string("cannot create a pipe"));
  Bool supported = False;
  XkbSetDetectableAutoRepeat(s.dpy, True, &supported);
  return {};
}

TextResult<void> X11GlobalShortcut::register_shortcut(const ShortcutSpec& desc, Handler handler) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (auto r = ensure_open(); !r) return r;
  const KeySym sym = XStringToKeysym(keysym_name(desc.key).c_str());
  const unsigned kc = sym == NoSymbol ? 0 : XKeysymToKeycode(s.dpy, sym);
  if (!kc) return std::unexpected("no key code for " + desc.key);
  const auto masks = x11::modifier_masks(s.dpy);
  unsigned mask = 0;
  if (desc.modifiers & ShortcutSpec::Ctrl) mask |= ControlMask;
  if (desc.modifiers & ShortcutSpec::Shift) mask |= ShiftMask;
  if (desc.modifiers & ShortcutSpec::Alt) mask |= masks.alt;
  if (desc.modifiers & ShortcutSpec::Super) mask |= masks.super;

  s.relevant_mask = ControlMask | ShiftMask | masks.alt | masks.super;
  const Window root = DefaultRootWindow(s.dpy);
  const auto variants = x11::lock_variants(mask, masks.numlock);
  {
    x11::ErrorTrap trap(s.dpy);
    for (unsigned m : variants) XGrabKey(s.dpy, static_cast<int>(kc), m, root, True, GrabModeAsync, GrabModeAsync);
    if (trap.sync_and_check() != 0) {
      for (unsigned m : variants) XUngrabKey(s.dpy, static_cast<int>(kc), m, root);
      return std::unexpected(std::string("the key combination is held by another application"));
    }
  }
  s.entries.push_back({kc, mask, std::move(handler)});
  if (!thread_.running()) {
    auto started = ServiceThread::start("global-shortcut",
                                        [state = state_](std::stop_token stop) { serve(*state, stop); });
    if (!started) return std::unexpected(started.error());
    thread_ = std::move(*started);
  }
  return {};
}

void X11GlobalShortcut::serve(State& s, const std::stop_token& stop) {
  const int xfd = ConnectionNumber(s.dpy);
  while (!stop.stop_requested()) {
    std::vector<std::pair<Handler, ShortcutState>> calls;
    {
      std::lock_guard lock(s.mutex);
      while (XPending(s.dpy) > 0) {
        XEvent ev;
        XNextEvent(s.dpy, &ev);
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        for (auto& e : s.entries) {
          if (e.keycode != ev.xkey.keycode) continue;
          if (ev.type == KeyPress) {
            if ((ev.xkey.state & s.relevant_mask) != e.mask || e.down) continue;  // held keys repeat
            e.down = true;
            calls.emplace_back(e.handler, ShortcutState::Pressed);
          } else if (e.down) {
            e.down = false;
            calls.emplace_back(e.handler, ShortcutState::Released);
          }
        }
      }
    }
    for (auto& [handler, state] : calls) handler(state);
    pollfd fds[2] = {{xfd, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    {
      std::lock_guard lock(s.mutex);
      if (XPending(s.dpy) > 0) continue;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char buf[16];
      (void)!read(s.wake[0], buf, sizeof(buf));
    }
  }
}

}  // namespace orevani::platform
