#include "testing/virtual_clock.h"

namespace orevani {

VirtualClock::VirtualClock(std::int64_t unix_start) : unix_start_(unix_start) {}

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return TimePoint(elapsed_);
}

std::int64_t VirtualClock::unix_seconds() const {
  std::lock_guard lock(mutex_);
  return unix_start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

void VirtualClock::enter(Seen& seen) {
  ++waiters_;
  ++unsettled_;
  seen.epoch = ~std::uint64_t{0};
}

void VirtualClock::leave(const Seen& seen) {
  if (seen.epoch != epoch_) --unsettled_;
  --waiters_;
}

void VirtualClock::keep_waiting(Seen& seen) {
  if (seen.epoch == epoch_) return;
  seen.epoch = epoch_;
  --unsettled_;
}

bool VirtualClock::before_deadline(TimePoint deadline, Seen& seen) {
  std::lock_guard lock(mutex_);
  if (TimePoint(elapsed_) >= deadline) return false;
  keep_waiting(seen);
  return true;
}

void VirtualClock::sleep_for(Duration d) {
  std::unique_lock lock(mutex_);
  const Duration until = elapsed_ + d;
  Seen seen;
  enter(seen);
  moved_.wait(lock, [&] {
    if (elapsed_ >= until) return true;
    keep_waiting(seen);
    return false;
  });
  leave(seen);
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                              const std::function<bool()>& pred) {
  Seen seen;
  {
    std::lock_guard g(mutex_);
    enter(seen);
  }
  bool ok = false;
  while (true) {
    if (pred()) {
      ok = true;
      break;
    }
    if (!before_deadline(deadline, seen)) break;
    cv.wait_for(lock, std::chrono::microseconds(300));
  }
  std::lock_guard g(mutex_);
  leave(seen);
  return ok;
}

void VirtualClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
    ++epoch_;
    unsettled_ = waiters_;
  }
  moved_.notify_all();
}

void VirtualClock::set_unix_seconds(std::int64_t s) {
  std::lock_guard lock(mutex_);
  unix_start_ = s - std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

int VirtualClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

bool VirtualClock::settled(int n) const {
  std::lock_guard lock(mutex_);
  return waiters_ >= n && unsettled_ == 0;
}

}  // namespace orevani
