#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_shortcut.h"

typedef struct _XDisplay Display;

namespace orevani::platform {

// A system-wide hot key on X11: the combination grabbed on the root window under every
// lock-modifier variant, served by a thread of its own with its own display connection.
class X11GlobalShortcut final : public GlobalShortcut {
 public:
  explicit X11GlobalShortcut(std::string display_name = {});
  ~X11GlobalShortcut() override;

  TextResult<void> register_shortcut(const ShortcutSpec& desc, Handler handler) override;
  std::string name() const override { return "X11 GlobalShortcut"; }

 private:
  struct Entry {
    unsigned keycode;
    unsigned mask;
    Handler handler;
    bool down = false;
  };
  TextResult<void> ensure_open();
  void serve();

  std::string display_name_;
  Display* dpy_ = nullptr;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  unsigned relevant_mask_ = 0;  // Control, Shift, Alt, Super: the modifiers a press is compared on
};

}  // namespace orevani::platform
