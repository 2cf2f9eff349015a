#include "platform/linux/x11_key_tap.h"

#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::platform {

namespace {

constexpr const char* kTarget = log_target::kKeyTap;
// How long a command that changed the bindings waits for the tap to re-grab.
constexpr Clock::Duration kRefreshWait{500};

// keysym names of the hotkey keys, by their key-table name.
std::string keysym_name(shortcut::HotkeyKey key) {
  using shortcut::HotkeyKey;
  const auto name = shortcut::key_name(key);
  if (key >= HotkeyKey::KeyA && key <= HotkeyKey::KeyZ) return std::string(1, static_cast<char>(name[3] - 'A' + 'a'));
  if (key >= HotkeyKey::Digit0 && key <= HotkeyKey::Digit9) return std::string(1, name[5]);
  if (key >= HotkeyKey::F1 && key <= HotkeyKey::F12) return std::string(name);
  switch (key) {
    case HotkeyKey::Space: return "space";
    case HotkeyKey::Enter: return "Return";
    case HotkeyKey::Tab: return "Tab";
    case HotkeyKey::Escape: return "Escape";
    case HotkeyKey::Backspace: return "BackSpace";
    case HotkeyKey::Delete: return "Delete";
    case HotkeyKey::Insert: return "Insert";
    case HotkeyKey::Home: return "Home";
    case HotkeyKey::End: return "End";
    case HotkeyKey::PageUp: return "Prior";
    case HotkeyKey::PageDown: return "Next";
    case HotkeyKey::CapsLock: return "Caps_Lock";
    case HotkeyKey::ArrowUp: return "Up";
    case HotkeyKey::ArrowDown: return "Down";
    case HotkeyKey::ArrowLeft: return "Left";
    case HotkeyKey::ArrowRight: return "Right";
    case HotkeyKey::Minus: return "minus";
    case HotkeyKey::Equal: return "equal";
    case HotkeyKey::BracketLeft: return "bracketleft";
    case HotkeyKey::BracketRight: return "bracketright";
    case HotkeyKey::Backslash: return "backslash";
    case HotkeyKey::Semicolon: return "semicolon";
    case HotkeyKey::Quote: return "apostrophe";
    case HotkeyKey::Backquote: return "grave";
    case HotkeyKey::Comma: return "comma";
    case HotkeyKey::Period: return "period";
    case HotkeyKey::Slash: return "slash";
    default: return {};
  }
}

unsigned keycode_of(Display* dpy, shortcut::HotkeyKey key) {
  const KeySym sym = XStringToKeysym(keysym_name(key).c_str());
  return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
}

std::string combination_text(const TapGrab& g) {
  std::string out;
  if (g.flags & shortcut::kFlagControl) out += "Ctrl+";
  if (g.flags & shortcut::kFlagShift) out += "Shift+";
  if (g.flags & shortcut::kFlagAlt) out += "Alt+";
  if (g.flags & shortcut::kFlagMeta) out += "Super+";
  return out + std::string(shortcut::key_name(g.key));
}

}  // namespace

namespace x11 {

ModifierMasks modifier_masks(Display* dpy) {
  ModifierMasks m;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return m;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
      if (!kc) continue;
      const KeySym sym = XkbKeycodeToKeysym(dpy, kc, 0, 0);
      const unsigned bit = 1u << mod;
      if (sym == XK_Alt_L || sym == XK_Alt_R) m.alt |= bit;
      if (sym == XK_Super_L || sym == XK_Super_R) m.super |= bit;
      if (sym == XK_Num_Lock) m.numlock |= bit;
    }
  }
  XFreeModifiermap(map);
  return m;
}

std::vector<unsigned> lock_variants(unsigned mask, unsigned numlock_mask) {
  std::vector<unsigned> out{mask, mask | LockMask};
  if (numlock_mask) {
    out.push_back(mask | numlock_mask);
    out.push_back(mask | LockMask | numlock_mask);
  }
  return out;
}

}  // namespace x11

X11KeyTap::X11KeyTap(std::string display_name, std::shared_ptr<Clock> clock)
    : display_name_(std::move(display_name)), clock_(std::move(clock)) {}

X11KeyTap::~X11KeyTap() { close(); }

bool X11KeyTap::is_trusted() {
  Display* dpy = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!dpy) return false;
  int opcode = 0, event = 0, error = 0;
  bool ok = XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error);
  if (ok) {
    int major = 2, minor = 2;
    ok = XIQueryVersion(dpy, &major, &minor) == Success && major >= 2;
  }
  XCloseDisplay(dpy);
  return ok;
}

TextResult<void> X11KeyTap::open(Callback callback, GrabSource grabs) {
  dpy_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  grab_dpy_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!dpy_ || !grab_dpy_) {
    close();
    return std::unexpected(std::string("XOpenDisplay が NULL を返却"));
  }
  int event = 0, error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error) ||
      XIQueryVersion(dpy_, &major, &minor) != Success) {
    close();
    return std::unexpected(std::string("XInput2 が使用できません"));
  }
  if (pipe(wake_) != 0) {
    const std::string err = std::strerror(errno);
    close();
    return std::unexpected("pipe の作成に失敗: " + err);
  }
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy_, True, &supported);

  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits};
  XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);

  callback_ = std::move(callback);
  grab_source_ = std::move(grabs);
  load_keymap();

  char keys[32] = {};
  XQueryKeymap(dpy_, keys);
  for (unsigned kc = 0; kc < 256; ++kc)
    if (keys[kc / 8] & (1 << (kc % 8))) down_.insert(kc);

  if (auto r = apply_grabs(); !r) {
    close();
    return r;
  }
  tap_thread_ = std::this_thread::get_id();
  return {};
}

void X11KeyTap::load_keymap() {
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(dpy_, &min_kc, &max_kc);
  key_codes_.assign(256, std::nullopt);
  modifier_flags_.assign(256, 0);
  for (auto key : shortcut::named_keys()) {
    const unsigned kc = keycode_of(dpy_, key);
    if (kc && kc < 256) key_codes_[kc] = shortcut::macos_key_code(key);
  }
  for (int kc = min_kc; kc <= max_kc && kc < 256; ++kc) {
    const KeySym sym = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 0);
    if (sym == XK_Control_L || sym == XK_Control_R) modifier_flags_[kc] = shortcut::kFlagControl;
    else if (sym == XK_Shift_L || sym == XK_Shift_R) modifier_flags_[kc] = shortcut::kFlagShift;
    else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
      modifier_flags_[kc] = shortcut::kFlagAlt;
    else if (sym == XK_Super_L || sym == XK_Super_R) modifier_flags_[kc] = shortcut::kFlagMeta;
  }
  const auto masks = x11::modifier_masks(dpy_);
  alt_mask_ = masks.alt;
  super_mask_ = masks.super;
  numlock_mask_ = masks.numlock;
}

TextResult<void> X11KeyTap::apply_grabs() {
  ungrab_all();
  const Window root = DefaultRootWindow(grab_dpy_);
  const auto wanted = grab_source_ ? grab_source_() : std::vector<TapGrab>{};
  std::string refused;
  x11::ErrorTrap trap(grab_dpy_);
  for (const auto& g : wanted) {
    const unsigned kc = keycode_of(dpy_, g.key);
    if (!kc) continue;
    unsigned required = 0;
    if (g.flags & shortcut::kFlagControl) required |= ControlMask;
    if (g.flags & shortcut::kFlagShift) required |= ShiftMask;
    if (g.flags & shortcut::kFlagAlt) required |= alt_mask_;
    if (g.flags & shortcut::kFlagMeta) required |= super_mask_;
    // Further modifiers held down still match: grab every superset of the required ones.
    std::vector<unsigned> optional_bits;
    for (unsigned bit : {static_cast<unsigned>(ControlMask), static_cast<unsigned>(ShiftMask), alt_mask_, super_mask_})
      if (bit && !(required & bit)) optional_bits.push_back(bit);
    std::vector<Grab> these;
    for (unsigned subset = 0; subset < (1u << optional_bits.size()); ++subset) {
      unsigned mask = required;
      for (std::size_t i = 0; i < optional_bits.size(); ++i)
        if (subset & (1u << i)) mask |= optional_bits[i];
      for (unsigned variant : x11::lock_variants(mask, numlock_mask_)) {
        Grab grab{kc, variant};
        if (std::find(applied_.begin(), applied_.end(), grab) != applied_.end() ||
            std::find(these.begin(), these.end(), grab) != these.end())
          continue;
        XGrabKey(grab_dpy_, static_cast<int>(kc), variant, root, True, GrabModeAsync, GrabModeAsync);
        these.push_back(grab);
      }
    }
    if (trap.sync_and_check() != 0) {
      // Another client holds (part of) it: give back what we took of this combination.
      for (const auto& grab : these) XUngrabKey(grab_dpy_, static_cast<int>(grab.keycode), grab.mask, root);
      refused += (refused.empty() ? "" : ", ") + combination_text(g);
      continue;
    }
    applied_.insert(applied_.end(), these.begin(), these.end());
  }
  if (!refused.empty()) return std::unexpected("XGrabKey が BadAccess を返却（他のクライアントが使用中）: " + refused);
  return {};
}

void X11KeyTap::ungrab_all() {
  if (!grab_dpy_) return;
  const Window root = DefaultRootWindow(grab_dpy_);
  for (const auto& g : applied_) XUngrabKey(grab_dpy_, static_cast<int>(g.keycode), g.mask, root);
  applied_.clear();
  XSync(grab_dpy_, False);
}

std::uint64_t X11KeyTap::held_flags() const {
  std::uint64_t flags = 0;
  for (unsigned kc : down_)
    if (kc < modifier_flags_.size()) flags |= modifier_flags_[kc];
  return flags;
}

void X11KeyTap::handle_pending_events() {
  // The grabbed keys themselves arrive here; the raw events already told us about them.
  while (XPending(grab_dpy_) > 0) {
    XEvent ev;
    XNextEvent(grab_dpy_, &ev);
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
  }
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      load_keymap();
      if (auto r = apply_grabs(); !r) log::warn(kTarget, "{}", r.error());
      continue;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_) continue;
    if (!XGetEventData(dpy_, &ev.xcookie)) continue;
    const int evtype = ev.xcookie.evtype;
    if (evtype == XI_RawKeyPress || evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      const unsigned kc = static_cast<unsigned>(raw->detail);
      const bool press = evtype == XI_RawKeyPress;
      TapEvent te;
      const bool is_mod = kc < modifier_flags_.size() && modifier_flags_[kc] != 0;
      te.autorepeat = press && down_.contains(kc);
      if (press) down_.insert(kc);
      else down_.erase(kc);
      te.type = is_mod ? TapEventType::FlagsChanged : (press ? TapEventType::KeyDown : TapEventType::KeyUp);
      te.key_code = kc < key_codes_.size() ? key_codes_[kc] : std::nullopt;
      te.flags = held_flags();
      XFreeEventData(dpy_, &ev.xcookie);
      // The grabs decide what the focused window sees; the verdict only mirrors them.
      if (callback_) (void)callback_(te);
      continue;
    }
    XFreeEventData(dpy_, &ev.xcookie);
  }
}

void X11KeyTap::serve_refresh() {
  std::uint64_t target;
  {
    std::lock_guard lock(refresh_mutex_);
    target = refresh_requested_;
    if (target == refresh_done_) return;
  }
  if (auto r = apply_grabs(); !r) log::warn(kTarget, "{}", r.error());
  std::lock_guard lock(refresh_mutex_);
  refresh_done_ = target;
  refresh_cv_.notify_all();
}

void X11KeyTap::run() {
  if (!dpy_ || !grab_dpy_) return;
  serving_ = true;
  const int xfd = ConnectionNumber(dpy_);
  const int grab_fd = ConnectionNumber(grab_dpy_);
  while (!stop_) {
    serve_refresh();
    handle_pending_events();
    if (stop_) break;
    pollfd fds[3] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {grab_fd, POLLIN, 0}};
    if (XPending(dpy_) > 0 || XPending(grab_dpy_) > 0) continue;
    const int n = poll(fds, 3, -1);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      (void)!read(wake_[0], buf, sizeof(buf));
    }
  }
  serving_ = false;
  // Nobody serves refreshes any more: release whoever waits.
  std::lock_guard lock(refresh_mutex_);
  refresh_done_ = refresh_requested_;
  refresh_cv_.notify_all();
}

void X11KeyTap::stop() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!write(wake_[1], "s", 1);
}

void X11KeyTap::refresh_grabs() {
  std::unique_lock lock(refresh_mutex_);
  const std::uint64_t mine = ++refresh_requested_;
  if (wake_[1] >= 0) (void)!write(wake_[1], "r", 1);
  if (!serving_ || std::this_thread::get_id() == tap_thread_) return;
  clock_->wait_for(lock, refresh_cv_, kRefreshWait, [&] { return refresh_done_ >= mine; });
}

void X11KeyTap::close() {
  ungrab_all();
  for (Display** d : {&dpy_, &grab_dpy_}) {
    if (*d) XCloseDisplay(*d);
    *d = nullptr;
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace orevani::platform
