#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"

namespace orevani::platform {

// The system clipboard (plain text only).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The current plain-text content; nullopt when there is none or it is not text.
  // The error is the facility's own text when the clipboard cannot be reached at all.
  virtual TextResult<std::optional<std::string>> read_text() = 0;
  // Replaces the content with one text. The error is the facility's own text.
  virtual TextResult<void> write_text(const std::string& text) = 0;
  // Waits until another program has read the text written last and then stayed quiet for `quiet`,
  // or until `limit` has passed. True when it was read.
  virtual bool wait_until_read(Clock& clock, Clock::Duration limit, Clock::Duration quiet) = 0;
};

}  // namespace orevani::platform
