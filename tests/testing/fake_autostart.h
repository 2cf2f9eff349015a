#pragma once

#include <memory>

#include "platform/autostart.h"

namespace orevani::platform {

// In-memory stand-in for tests; can be told to fail.
class FakeAutostart final : public Autostart {
 public:
  TextResult<void> enable() override { return set(true); }
  TextResult<void> disable() override { return set(false); }
  TextResult<bool> is_enabled() override { return enabled; }

  bool enabled = false;
  std::string fail_with;  // non-empty: every change fails with this text
  int changes = 0;

 private:
  TextResult<void> set(bool on) {
    if (!fail_with.empty()) return std::unexpected(fail_with);
    enabled = on;
    ++changes;
    return {};
  }
};

}  // namespace orevani::platform
