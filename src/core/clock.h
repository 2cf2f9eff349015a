#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orevani {

// Every timed behaviour reads this, so tests can run waits and limits on virtual time
// (VirtualClock, tests/testing/virtual_clock.h).
class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;
  // Monotonic time.
  virtual TimePoint now() const = 0;
  // Wall-clock seconds since 1970 (negative before it).
  virtual std::int64_t unix_seconds() const = 0;
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` until `pred` holds or `deadline` (this clock's time) passes. Returns pred().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                          const std::function<bool()>& pred) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
                const std::function<bool()>& pred) {
    return wait_until(lock, cv, now() + d, pred);
  }
};

class RealClock final : public Clock {
 public:
  TimePoint now() const override;
  std::int64_t unix_seconds() const override;
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& pred) override;
};

std::shared_ptr<Clock> real_clock();

}  // namespace orevani
