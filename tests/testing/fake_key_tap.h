#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/key_tap.h"

namespace orevani::platform {

// Synthetic event feeder for tests: feed() runs the callback on the calling thread.
class FakeKeyTap final : public KeyTap {
 public:
  explicit FakeKeyTap(std::shared_ptr<Clock> clock = real_clock()) : clock_(std::move(clock)) {}

  bool is_trusted() override { return trusted; }

  TextResult<void> open(Callback callback, GrabSource grabs) override {
    if (open_delay.count() > 0) clock_->sleep_for(open_delay);
    if (throw_on_open) throw std::runtime_error("tap thread failed");
    if (!open_error.empty()) return std::unexpected(open_error);
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    grab_source_ = std::move(grabs);
    grabs_ = grab_source_();
    opened = true;
    return {};
  }
  void run() override {
    std::unique_lock lock(mutex_);
    running = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return stopped_; });
    running = false;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed = true;
  }
  void refresh_grabs() override {
    std::lock_guard lock(mutex_);
    if (grab_source_) grabs_ = grab_source_();
  }
  void reenable() override { ++reenabled; }

  // Delivers one event as the system would and answers what the callback decided.
  TapVerdict feed(const TapEvent& event) {
    Callback cb;
    {
      std::lock_guard lock(mutex_);
      cb = callback_;
    }
    return cb ? cb(event) : TapVerdict::Pass;
  }
  std::vector<TapGrab> grabs() const {
    std::lock_guard lock(mutex_);
    return grabs_;
  }
  bool wait_running() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return running.load(); });
  }

  bool trusted = true;
  std::string open_error;
  bool throw_on_open = false;
  Clock::Duration open_delay{0};
  std::atomic<bool> opened{false};
  std::atomic<bool> running{false};
  std::atomic<bool> closed{false};
  std::atomic<int> reenabled{0};

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Callback callback_;
  GrabSource grab_source_;
  std::vector<TapGrab> grabs_;
  bool stopped_ = false;
};

}  // namespace orevani::platform
