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

std::shared_ptr<Clock> real_clock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace orevani
