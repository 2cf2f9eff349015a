#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "testing/virtual_clock.h"

namespace orevani::test {

// Moves virtual time forward in steps whenever somebody sleeps or waits on it, so fixed waits
// pass at once.
class AutoAdvance {
 public:
  AutoAdvance(VirtualClock& clock, Clock::Duration step = std::chrono::milliseconds(10))
      : thread_([this, &clock, step] {
          while (!stop_) {
            if (clock.waiters() > 0) clock.advance(step);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }) {}
  ~AutoAdvance() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orevani::test
