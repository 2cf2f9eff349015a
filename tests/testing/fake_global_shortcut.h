#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcut.h"

namespace orevani::platform {

// Registry for tests: fire() delivers an event to the handler of a registered shortcut.
class FakeGlobalShortcut final : public GlobalShortcut {
 public:
  TextResult<void> register_shortcut(const ShortcutSpec& desc, Handler handler) override {
    if (!register_error.empty()) return std::unexpected(register_error);
    std::lock_guard lock(mutex_);
    registered.push_back({desc, std::move(handler)});
    return {};
  }
  // False when nothing is registered under `desc`.
  bool fire(const ShortcutSpec& desc, ShortcutState state = ShortcutState::Pressed) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      for (auto& r : registered)
        if (r.desc == desc) h = r.handler;
    }
    if (!h) return false;
    h(state);
    return true;
  }

  struct Registration {
    ShortcutSpec desc;
    Handler handler;
  };
  std::vector<Registration> registered;
  std::string register_error;

 private:
  std::mutex mutex_;
};

}  // namespace orevani::platform
