#include "core/clock.h"

#include <thread>

namespace orevani {

Clock::TimePoint RealClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

std::int64_t RealClock::unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void RealClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

bool RealClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                           const std::function<bool()>& pred) {
  return cv.wait_until(lock, deadline, pred);
}

VirtualClock::VirtualClock(std::int64_t unix_start) : unix_start_(unix_start) {}

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return TimePoint(elapsed_);
}

std::int64_t VirtualClock::unix_seconds() const {
  std::lock_guard lock(mutex_);
  return unix_start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

void VirtualClock::sleep_for(Duration d) {
  std::unique_lock lock(mutex_);
  const Duration until = elapsed_ + d;
  ++waiters_;
  moved_.wait(lock, [&] { return elapsed_ >= until; });
  --waiters_;
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                              const std::function<bool()>& pred) {
  {
    std::lock_guard g(mutex_);
    ++waiters_;
  }
  bool ok = false;
  while (true) {
    if (pred()) {
      ok = true;
      break;
    }
    if (now() >= deadline) break;
    cv.wait_for(lock, std::chrono::microseconds(300));
  }
  std::lock_guard g(mutex_);
  --waiters_;
  return ok;
}

void VirtualClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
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

std::shared_ptr<Clock> real_clock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace orevani
