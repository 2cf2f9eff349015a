#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/clock.h"

namespace orevani {

// An unbounded queue with many senders and one receiver. It is closed for the receiver when every
// sender is gone, and for senders when the receiver is gone. Waits run on a Clock.
template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
  };

 public:
  enum class Status { Value, Timeout, Closed };

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { add(); }
    Sender(const Sender& o) : state_(o.state_) { add(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Sender() { drop(); }

    // False when the receiver is gone ("sending on a closed channel").
    bool send(T value) const {
      if (!state_) return false;
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      state_->cv.notify_all();
      return true;
    }
    explicit operator bool() const { return state_ != nullptr; }

   private:
    void add() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void drop() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->cv.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      state_ = std::move(o.state_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits until a value arrives, every sender is gone, or `deadline` passes.
    Status recv_until(Clock& clock, Clock::TimePoint deadline, std::optional<T>& out) {
      std::unique_lock lock(state_->mutex);
      clock.wait_until(lock, state_->cv, deadline,
                       [&] { return !state_->queue.empty() || state_->senders == 0; });
      return take(out);
    }
    Status try_recv(std::optional<T>& out) {
      std::unique_lock lock(state_->mutex);
      const Status s = take(out);
      return s == Status::Timeout ? Status::Timeout : s;
    }
    explicit operator bool() const { return state_ != nullptr; }

   private:
    Status take(std::optional<T>& out) {
      if (!state_->queue.empty()) {
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        return Status::Value;
      }
      return state_->senders == 0 ? Status::Closed : Status::Timeout;
    }
    void close() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace orevani
