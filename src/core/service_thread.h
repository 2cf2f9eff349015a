#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/app_error.h"
#include "core/clock.h"

namespace orevani {

// A long-lived named thread with one owner. Its body gets a stop token and ends when asked;
// stop() asks and joins within a limit, so an exit never waits on a thread that does not listen.
// Destroying it stops it.
class ServiceThread {
 public:
  static constexpr Clock::Duration kStopLimit = std::chrono::seconds(5);

  ServiceThread() = default;
  ServiceThread(ServiceThread&&) noexcept = default;
  ServiceThread& operator=(ServiceThread&& other) noexcept;
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;
  ~ServiceThread();  // stops it; an overrun is logged

  // Runs `body` on a new thread named `name` (at most 15 bytes show). An exception from the body
  // is logged and ends the thread. The error is the system's text when no thread can be made.
  static TextResult<ServiceThread> start(std::string name, std::move_only_function<void(std::stop_token)> body);

  // Asks the body to end (it sees the token's stop request).
  void request_stop();
  // Asks the body to end and waits at most `limit` on `clock` (the real clock when null). True once
  // the thread has ended and been joined (or none ran); false when it overran:
  // it is then left to end on its own, holding only what its body owns.
  bool stop(Clock::Duration limit = kStopLimit, Clock* clock = nullptr);
  // Whether a thread was started and has not ended yet.
  bool running() const;

 private:
  struct State {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace orevani
