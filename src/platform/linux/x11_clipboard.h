#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/service_thread.h"
#include "platform/clipboard.h"

namespace orevani::platform {

// The CLIPBOARD selection. A thread ("clipboard-owner") with its own display owns the selection while we hold text and
// serves TARGETS, text/plain;charset=utf-8, UTF8_STRING, STRING and TIMESTAMP; every text request
// served counts as a read of the text. Reading another owner's text goes through the same thread.
class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard();
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  TextResult<std::optional<std::string>> read_text() override;
  TextResult<void> write_text(const std::string& text) override;
  bool wait_until_read(Clock& clock, Clock::Duration limit, Clock::Duration quiet) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with the owner thread
  ServiceThread thread_;
};

}  // namespace orevani::platform
