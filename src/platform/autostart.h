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

}  // namespace orevani::platform
