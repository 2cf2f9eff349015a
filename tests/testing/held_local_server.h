#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "local_llm/local_llm.h"

namespace orevani::test {

// A local server, installed, whose starts wait until the test lets them go. Like the real
// manager it does one start or stop at a time, and a start gives up when a stop comes or its
// caller no longer wants it. It keeps what it did and how many callers it held at once (inside
// or waiting for their turn). No start waits longer than a minute.
class HeldLocalServer final : public LocalLlmServer {
 public:
  bool is_binary_installed() const override { return true; }
  AppResult<void> ensure_running() override { return ensure_running_while({}); }
  AppResult<void> ensure_running_while(const std::function<bool()>& wanted) override {
    Caller in(*this);
    std::lock_guard turn(sequence_);
    std::unique_lock lock(mutex_);
    ++starts_;
    cv_.notify_all();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!released_ && std::chrono::steady_clock::now() < limit) {
      if (stops_waiting_ > 0 || (wanted && !wanted())) {
        calls_.push_back("start given up");
        return std::unexpected(AppError::ollama_server("start given up"));
      }
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    running_ = true;
    calls_.push_back("start");
    return {};
  }
  void stop_server() override {
    Caller in(*this);
    {
      std::lock_guard lock(mutex_);
      ++stops_waiting_;
    }
    std::lock_guard turn(sequence_);
    std::lock_guard lock(mutex_);
    --stops_waiting_;
    running_ = false;
    calls_.push_back("stop");
  }

  // Lets the held start and every later one through.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int most_callers_at_once() const {
    std::lock_guard lock(mutex_);
    return most_callers_;
  }

 private:
  struct Caller {
    explicit Caller(HeldLocalServer& s) : s(s) {
      std::lock_guard lock(s.mutex_);
      s.most_callers_ = std::max(s.most_callers_, ++s.callers_);
    }
    ~Caller() {
      std::lock_guard lock(s.mutex_);
      --s.callers_;
    }
    HeldLocalServer& s;
  };

  std::mutex sequence_;  // one start or stop at a time, as the manager
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int starts_ = 0;
  int stops_waiting_ = 0;
  int callers_ = 0;
  int most_callers_ = 0;
  bool released_ = false;
  bool running_ = false;
  std::vector<std::string> calls_;
};

}  // namespace orevani::test
