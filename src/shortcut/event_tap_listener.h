#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "coordinator/coordinator_command.h"
#include "core/clock.h"
#include "core/log_targets.h"
#include "core/service_thread.h"
#include "platform/key_tap.h"
#include "shortcut/bindings.h"

namespace orevani::shortcut {

inline constexpr const char* kTapTarget = log_target::kKeyTap;

// Everything the listener thread owns for its whole life; the tap callback works on it.
struct TapContext {
  CoordinatorPoster post;
  std::function<bool()> is_idle;  // reads the shared recording state
  std::shared_ptr<HotkeyBindingState> bindings;
  std::shared_ptr<platform::KeyTap> tap;
  // Set when a push-to-talk press started a recording; cleared by the release that stops it.
  std::atomic<bool> ptt_active{false};
};

// The callback: rows of the decision table applied, command posted, verdict returned.
platform::TapVerdict event_tap_callback(TapContext& ctx, const platform::TapEvent& event);

// The combinations the tap keeps from other applications: every binding that is not suspended.
std::vector<platform::TapGrab> grabs_for(const Bindings& bindings);

// One report from the listener thread to the thread that starts it. A send completes only when the
// receiver takes the message and fails once the receiver has given up.
class ReadyChannel {
 public:
  explicit ReadyChannel(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  // none: the listener runs; a text: why it does not.
  using Message = std::optional<std::string>;
  bool send(Message message);
  // The sending thread ends (with or without having sent).
  void close_sender();

  enum class Outcome { Ready, Error, Closed, Timeout };
  struct Received {
    Outcome outcome;
    std::string error;
  };
  // A report offered at or after `deadline` counts as not received.
  Received receive_until(Clock::TimePoint deadline);

 private:
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Message> offered_;
  Clock::TimePoint offered_at_{};
  bool taken_ = false;
  bool receiver_gone_ = false;
  bool sender_gone_ = false;
};

// Body of the thread "cgevent-tap".
void run_event_tap_listener(std::shared_ptr<ReadyChannel> ready, std::shared_ptr<TapContext> ctx);

// The running listener; stops it and waits for its thread when released.
class EventTapListener {
 public:
  EventTapListener(std::shared_ptr<platform::KeyTap> tap, ServiceThread thread)
      : tap_(std::move(tap)), thread_(std::move(thread)) {}
  ~EventTapListener() { stop(); }
  EventTapListener(const EventTapListener&) = delete;
  EventTapListener& operator=(const EventTapListener&) = delete;

  // Ends the tap's run loop and joins the thread within `limit`; false, logged, when it overran.
  bool stop(Clock::Duration limit = ServiceThread::kStopLimit);

 private:
  std::shared_ptr<platform::KeyTap> tap_;
  ServiceThread thread_;
};

}  // namespace orevani::shortcut
