#pragma once

#include <memory>

#include "core/app_error.h"

namespace orevani::platform {

// Start at login with the argument "--autostarted". Errors are the facility's own text.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual TextResult<void> enable() = 0;
  virtual TextResult<void> disable() = 0;
  virtual TextResult<bool> is_enabled() = 0;
};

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
