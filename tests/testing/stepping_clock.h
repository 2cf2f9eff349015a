#pragma once

#include <mutex>
#include <vector>

#include "core/clock.h"

namespace orevani::test {

// Virtual time that jumps forward by each requested sleep at once and remembers the sleeps, for
// code that only waits (retries, polls) and has nothing to race against.
class SteppingClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return TimePoint(elapsed_);
  }
  std::int64_t unix_seconds() const override { return 1'800'000'000; }
  void sleep_for(Duration d) override {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
    sleeps_.push_back(d);
  }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint deadline,
                  const std::function<bool()>& pred) override {
    if (pred()) return true;
    std::lock_guard lock(mutex_);
    if (deadline.time_since_epoch() > elapsed_) elapsed_ = deadline.time_since_epoch();
    return false;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  Duration elapsed() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

 private:
  mutable std::mutex mutex_;
  Duration elapsed_{0};
  std::vector<Duration> sleeps_;
};

}  // namespace orevani::test
