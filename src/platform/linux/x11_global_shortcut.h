#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/service_thread.h"
#include "platform/global_shortcut.h"

typedef struct _XDisplay Display;

namespace orevani::platform {

// A system-wide hot key on X11: the combination grabbed on the root window under every
// lock-modifier variant, served by a thread of its own ("global-shortcut") with its own display
// connection.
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
  // Shared with the serving thread; the last owner closes the display and the pipe.
  struct State {
    ~State();
    Display* dpy = nullptr;
    int wake[2] = {-1, -1};
    // Over the display's requests and the entries.
    std::mutex mutex;
    std::vector<Entry> entries;
    unsigned relevant_mask = 0;  // Control, Shift, Alt, Super: the modifiers a press is compared on
  };
  TextResult<void> ensure_open();
  static void serve(State& s, const std::stop_token& stop);

  std::string display_name_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ServiceThread thread_;
};

}  // namespace orevani::platform
