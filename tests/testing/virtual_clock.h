#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/clock.h"

namespace orevani {

// Time moves only when a test calls advance(); waiters re-check a few times per real millisecond.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::int64_t unix_start = 1'800'000'000);
  TimePoint now() const override;
  std::int64_t unix_seconds() const override;
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& pred) override;

  void advance(Duration d);
  void set_unix_seconds(std::int64_t s);
  // Number of threads currently inside sleep_for or wait_until.
  int waiters() const;
  // True when at least `n` threads wait on this clock and each of them has looked at the time
  // since the last advance() and chosen to go on waiting: what a wait was going to do at this
  // time, it has done. A test asserts "nothing happened yet" only after this holds.
  bool settled(int n = 1) const;

 private:
  // A waiter's view of the time: the advance it has seen, or none yet.
  struct Seen {
    std::uint64_t epoch = ~std::uint64_t{0};
  };
  void enter(Seen& seen);
  void leave(const Seen& seen);
  // Under mutex_: records that the waiter looked at the current time and keeps waiting.
  void keep_waiting(Seen& seen);
  // Whether a waiter until `deadline` keeps waiting, recorded as seen when it does.
  bool before_deadline(TimePoint deadline, Seen& seen);

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  Duration elapsed_{0};
  std::int64_t unix_start_;
  int waiters_ = 0;
  std::uint64_t epoch_ = 0;  // counts advance() calls
  int unsettled_ = 0;        // waiters that have not looked at the time since the last advance
};

}  // namespace orevani
