#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_tap.h"
#include "platform/linux/x11_quiet_errors.h"

typedef struct _XDisplay Display;

namespace orevani::platform {

// The key tap on X11: XInput2 raw key events on the root window see every press and release;
// the bound combinations are grabbed on the root window (under every lock-modifier variant and
// with any further modifiers) so that they never reach the focused window.
class X11KeyTap final : public KeyTap {
 public:
  // `display_name` empty: $DISPLAY.
  explicit X11KeyTap(std::string display_name = {}, std::shared_ptr<Clock> clock = real_clock());
  ~X11KeyTap() override;

  // The server offers XInput2.
  bool is_trusted() override;
  TextResult<void> open(Callback callback, GrabSource grabs) override;
  void run() override;
  void stop() override;
  void close() override;
  void refresh_grabs() override;

 private:
  struct Grab {
    unsigned keycode;
    unsigned mask;
    bool operator==(const Grab&) const = default;
  };
  void load_keymap();
  // Replaces the grabs; the error names the combinations another client holds.
  TextResult<void> apply_grabs();
  void ungrab_all();
  void handle_pending_events();
  void serve_refresh();
  std::uint64_t held_flags() const;

  std::string display_name_;
  std::shared_ptr<Clock> clock_;
  // Raw key events arrive on one connection and the grabs live on another: the server keeps raw
  // events from the client whose grab is active, so one connection would miss the releases.
  Display* dpy_ = nullptr;
  Display* grab_dpy_ = nullptr;
  int xi_opcode_ = 0;
  int wake_[2] = {-1, -1};
  Callback callback_;
  GrabSource grab_source_;

  // keycode → virtual key code of the hotkey key table, or the modifier flag it holds.
  std::vector<std::optional<std::uint16_t>> key_codes_;
  std::vector<std::uint64_t> modifier_flags_;
  unsigned alt_mask_ = 0, super_mask_ = 0, numlock_mask_ = 0;
  std::set<unsigned> down_;
  std::vector<Grab> applied_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};
  std::thread::id tap_thread_;
  std::mutex refresh_mutex_;
  std::condition_variable refresh_cv_;
  std::uint64_t refresh_requested_ = 0;
  std::uint64_t refresh_done_ = 0;
};

namespace x11 {

// The modifier masks of Alt, Super and Num Lock in the server's current modifier mapping.
struct ModifierMasks {
  unsigned alt = 0, super = 0, numlock = 0;
};
ModifierMasks modifier_masks(Display* dpy);

// The four lock variants (none, Lock, NumLock, both) of a modifier mask.
std::vector<unsigned> lock_variants(unsigned mask, unsigned numlock_mask);

}  // namespace x11

}  // namespace orevani::platform
