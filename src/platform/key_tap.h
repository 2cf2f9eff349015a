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

#include "core/app_error.h"
#include "core/clock.h"
#include "shortcut/hotkey_keys.h"

namespace orevani::platform {

enum class TapEventType : std::uint32_t {
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  DisabledByTimeout = 0xFFFFFFFE,
  DisabledByUserInput = 0xFFFFFFFF,
};

// One keyboard event as the tap sees it.
struct TapEvent {
  TapEventType type = TapEventType::KeyDown;
  // Virtual key code of the key (the codes of the hotkey key table); none for a key outside it.
  std::optional<std::uint16_t> key_code;
  // Modifier flags held at the event (the kFlag* bits).
  std::uint64_t flags = 0;
  bool autorepeat = false;
};

enum class TapVerdict { Pass, Swallow };

// A combination the tap keeps from other applications: the key with at least these modifier flags.
struct TapGrab {
  shortcut::HotkeyKey key = shortcut::HotkeyKey::Space;
  std::uint64_t flags = 0;
  bool operator==(const TapGrab&) const = default;
};

// A system-wide keyboard tap that sees every key press and release and can keep the bound
// combinations from reaching the application in front.
class KeyTap {
 public:
  using Callback = std::function<TapVerdict(const TapEvent&)>;
  using GrabSource = std::function<std::vector<TapGrab>()>;

  virtual ~KeyTap() = default;
  // Whether this session lets the tap see and keep keys at all (checked before any thread starts).
  virtual bool is_trusted() = 0;
  // Creates the tap on the calling thread, which then calls run(); the error is the failing step's text.
  // `grabs` is asked for the combinations to keep now and after every refresh_grabs().
  virtual TextResult<void> open(Callback callback, GrabSource grabs) = 0;
  // Delivers events to the callback on the calling thread until stop().
  virtual void run() = 0;
  // From any thread: makes run() return (also before it started).
  virtual void stop() = 0;
  // Releases what open() created; on the tap's thread after run() returned or instead of it.
  virtual void close() = 0;
  // From any thread: re-reads the grab source before the next key event; returns once it is applied
  // (or after a short bounded wait).
  virtual void refresh_grabs() = 0;
  // Re-enables a tap the system disabled.
  virtual void reenable() {}
};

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
