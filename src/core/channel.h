#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <utility>

#include "core/clock.h"

namespace orevani {

// A queue with many senders and one receiver, optionally bounded. It is closed for the receiver
// when every sender is gone, and for senders when the receiver is gone. Waits run on a Clock.

// Why a receive gave nothing.
enum class RecvError {
  Empty,    // nothing queued right now (try_recv)
  Timeout,  // nothing arrived in time (recv_for)
  Closed,   // nothing queued and every sender is gone
  Stopped,  // nothing queued and the waiting thread was asked to stop (recv)
};

// The texts callers log for these outcomes.
inline std::string_view recv_error_text(RecvError e) {
  switch (e) {
    case RecvError::Empty: return "receiving on an empty channel";
    case RecvError::Timeout: return "timed out waiting on channel";
    case RecvError::Closed: return "channel is empty and sending half is closed";
    case RecvError::Stopped: return "stop requested while waiting on channel";
  }
  return {};
}
inline constexpr std::string_view kSendClosedText = "sending on a closed channel";

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t bound = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

// Sending end of a queue with one consumer. Copies share the queue; when the last copy goes,
// the receiver sees the queue closed once it has taken what is left.
template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      reset();
      state_ = o.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value, waiting for nothing (an unbounded queue never refuses). False when the
  // receiver is gone, or when a bounded queue is full.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      if (state_->bound != 0 && state_->items.size() >= state_->bound) return false;
      state_->items.push_back(std::move(value));
    }
    state_->cv.notify_one();
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }
  explicit operator bool() const { return state_ != nullptr; }

  // Lets this end go now (the same as destroying it).
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->cv.notify_all();
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Receiving end; one owner. Dropping it makes every later send fail.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::Closed);
    std::lock_guard lock(state_->mutex);
    return take_locked(RecvError::Empty);
  }

  // Waits at most `d` on `clock` for a value.
  std::expected<T, RecvError> recv_for(Clock& clock, Clock::Duration d) { return recv_until(clock, clock.now() + d); }

  // Waits on `clock` until a value arrives, every sender is gone, `deadline` passes or `stop` is
  // requested (Stopped).
  std::expected<T, RecvError> recv_until(Clock& clock, Clock::TimePoint deadline, std::stop_token stop = {}) {
    if (!state_) return std::unexpected(RecvError::Closed);
    auto* s = state_.get();
    std::stop_callback wake(stop, [s] { wake_receiver(*s); });
    std::unique_lock lock(s->mutex);
    clock.wait_until(lock, s->cv, deadline, [&] { return ready_locked(*s, stop); });
    return take_locked(stop.stop_requested() ? RecvError::Stopped : RecvError::Timeout);
  }

  // Waits with no deadline until a value arrives, every sender is gone, or `stop` is requested
  // (Stopped): an idle thread sleeps here without waking.
  std::expected<T, RecvError> recv(std::stop_token stop = {}) {
    if (!state_) return std::unexpected(RecvError::Closed);
    auto* s = state_.get();
    std::stop_callback wake(stop, [s] { wake_receiver(*s); });
    std::unique_lock lock(s->mutex);
    s->cv.wait(lock, [&] { return ready_locked(*s, stop); });
    return take_locked(RecvError::Stopped);
  }

  explicit operator bool() const { return state_ != nullptr; }

  void reset() {
    if (!state_) return;
    std::deque<T> left;  // destroyed outside the lock: values may hold ends of other queues
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      left.swap(state_->items);
    }
    state_.reset();
  }

 private:
  static bool ready_locked(const detail::ChannelState<T>& s, const std::stop_token& stop) {
    return !s.items.empty() || s.senders == 0 || stop.stop_requested();
  }
  static void wake_receiver(detail::ChannelState<T>& s) {
    std::lock_guard lock(s.mutex);
    s.cv.notify_all();
  }
  std::expected<T, RecvError> take_locked(RecvError when_none) {
    if (!state_->items.empty()) {
      T v = std::move(state_->items.front());
      state_->items.pop_front();
      return v;
    }
    return std::unexpected(state_->senders == 0 ? RecvError::Closed : when_none);
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new queue; `bound` 0 means unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t bound = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->bound = bound;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orevani
