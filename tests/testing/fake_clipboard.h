#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace orevani::platform {

// In-memory clipboard. `paste()` stands for a target reading the text (the fake keyboard calls it).
class FakeClipboard final : public Clipboard {
 public:
  TextResult<std::optional<std::string>> read_text() override {
    std::lock_guard lock(mutex_);
    if (!read_error.empty()) return std::unexpected(read_error);
    return content;
  }
  TextResult<void> write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (!write_error.empty()) return std::unexpected(write_error);
    content = text;
    writes.push_back(text);
    read_since_write = false;
    return {};
  }
  bool wait_until_read(Clock& clock, Clock::Duration limit, Clock::Duration) override {
    std::unique_lock lock(mutex_);
    ++waits;
    return clock.wait_for(lock, cv_, limit, [&] { return read_since_write; });
  }
  // What a target sees when it pastes.
  std::optional<std::string> paste() {
    std::lock_guard lock(mutex_);
    read_since_write = true;
    cv_.notify_all();
    return content;
  }
  std::optional<std::string> current() const {
    std::lock_guard lock(mutex_);
    return content;
  }

  std::optional<std::string> content;
  std::vector<std::string> writes;
  std::string read_error;
  std::string write_error;
  bool read_since_write = false;
  int waits = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace orevani::platform
