#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/linux/x11_quiet_errors.h"

namespace orevani::platform {
namespace {

using std::chrono::milliseconds;

// The evdev keycode of the V position (AB04), for layouts without a Latin v.
constexpr KeyCode kVPosition = 55;
constexpr milliseconds kAfterRemap{20};
constexpr milliseconds kAfterRemappedKey{50};
constexpr milliseconds kBeforeRestore{150};

class X11KeyboardSession final : public KeyboardSession {
 public:
  explicit X11KeyboardSession(Display* d) : d_(d) { x11::register_quiet_display(d_); }
  ~X11KeyboardSession() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    restore_spare();
    XSync(d_, False);
    x11::unregister_quiet_display(d_);
    XCloseDisplay(d_);
  }

  TextResult<void> press(Key key) override {
    auto kc = keycode(key);
    if (!kc) return std::unexpected(kc.error());
    if (auto r = send(*kc, true); !r) return r;
    held_.push_back(*kc);
    return {};
  }
  TextResult<void> release(Key key) override {
    auto kc = keycode(key);
    if (!kc) return std::unexpected(kc.error());
    if (auto r = send(*kc, false); !r) return r;
    std::erase(held_, *kc);
    return {};
  }
  TextResult<void> click(Key key) override {
    auto kc = keycode(key);
    if (!kc) return std::unexpected(kc.error());
    if (auto r = send(*kc, true); !r) return r;
    return send(*kc, false);
  }

  TextResult<void> type_text(const std::string& text) override {
    const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      i += decode_utf8(text, i, cp);
      KeySym sym = cp == '\n' ? XK_Return : cp == '\t' ? XK_Tab : (cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp < 0x100) ? cp : 0x01000000 | cp;
      if (cp == '\r') continue;
      KeyCode kc = XKeysymToKeycode(d_, sym);
      bool needs_shift = false;
      if (kc != 0) {
        if (XkbKeycodeToKeysym(d_, kc, 0, 0) == sym) {
          needs_shift = false;
        } else if (XkbKeycodeToKeysym(d_, kc, 0, 1) == sym) {
          needs_shift = true;
        } else {
          kc = 0;
        }
      }
      bool remapped = false;
      if (kc == 0) {
        auto spare = remap_spare(sym);
        if (!spare) return std::unexpected(spare.error());
        kc = *spare;
        remapped = true;
      }
      if (needs_shift)
        if (auto r = send(shift, true); !r) return r;
      if (auto r = send(kc, true); !r) return r;
      if (auto r = send(kc, false); !r) return r;
      if (needs_shift)
        if (auto r = send(shift, false); !r) return r;
      // The target turns the keycode into a character only when it handles the event, with the
      // mapping of that moment: give it time before the next remap.
      if (remapped) std::this_thread::sleep_for(kAfterRemappedKey);
    }
    return {};
  }

 private:
  TextResult<KeyCode> keycode(Key key) {
    KeySym sym = XK_Control_L;
    switch (key) {
      case Key::Command: sym = XK_Control_L; break;
      case Key::Shift: sym = XK_Shift_L; break;
      case Key::Return: sym = XK_Return; break;
      case Key::V: {
        const KeyCode kc = XKeysymToKeycode(d_, XK_v);
        return kc != 0 ? kc : kVPosition;
      }
    }
    const KeyCode kc = XKeysymToKeycode(d_, sym);
    if (kc == 0) return std::unexpected(std::string("キーが割り当てられていません"));
    return kc;
  }

  TextResult<void> send(KeyCode kc, bool down) {
    const auto before = x11::quiet_error_count(d_);
    if (!XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime))
      return std::unexpected(std::string("XTestのキーイベントが拒否されました"));
    XSync(d_, False);
    if (x11::quiet_error_count(d_) != before) return std::unexpected(std::string("Xサーバーがキーイベントを拒否しました"));
    return {};
  }

  // A keycode with no symbols, mapped to `sym` for the rest of the session. The target reads a
  // key's character with the keymap of the moment it handles the key, which may be well after
  // the key was sent: each character keeps a keycode of its own while there are free ones, and
  // only with every free one taken does the one mapped longest ago change.
  TextResult<KeyCode> remap_spare(KeySym sym) {
    for (const auto& [mapped, kc] : mapped_)
      if (mapped == sym) return kc;
    if (!spares_found_) {
      int min = 0, max = 0, per = 0;
      XDisplayKeycodes(d_, &min, &max);
      KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
      if (!map) return std::unexpected(std::string("キーマップを取得できません"));
      for (int kc = max; kc >= min; --kc) {
        bool empty = true;
        for (int k = 0; k < per; ++k)
          if (map[(kc - min) * per + k] != NoSymbol) empty = false;
        if (empty) spares_.push_back(static_cast<KeyCode>(kc));
      }
      XFree(map);
      spares_found_ = true;
    }
    if (spares_.empty()) return std::unexpected(std::string("空きキーコードがありません"));
    KeyCode kc = 0;
    if (mapped_.size() < spares_.size()) {
      kc = spares_[mapped_.size()];
    } else {
      kc = mapped_.front().second;
      mapped_.erase(mapped_.begin());
    }
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d_, kc, 2, syms, 1);
    XSync(d_, False);
    std::this_thread::sleep_for(kAfterRemap);
    mapped_.emplace_back(sym, kc);
    return kc;
  }

  void restore_spare() {
    if (mapped_.empty()) return;
    std::this_thread::sleep_for(kBeforeRestore);  // the target reads the mapping of the last character first
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const auto& [sym, kc] : mapped_) XChangeKeyboardMapping(d_, kc, 2, none, 1);
    mapped_.clear();
  }

  Display* d_;
  std::vector<KeyCode> held_;
  std::vector<KeyCode> spares_;  // keycodes with no symbols, found at the first remap
  bool spares_found_ = false;
  std::vector<std::pair<KeySym, KeyCode>> mapped_;  // what the spares stand for now, mapped longest ago first
};

}  // namespace

TextResult<std::unique_ptr<KeyboardSession>> X11Keyboard::open() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("ディスプレイに接続できません"));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return std::unexpected(std::string("XTest拡張が使えません"));
  }
  return std::unique_ptr<KeyboardSession>(new X11KeyboardSession(d));
}

}  // namespace orevani::platform
