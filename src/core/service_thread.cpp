#include "core/service_thread.h"

#include <system_error>

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/runtime.h"

namespace orevani {

ServiceThread::~ServiceThread() {
  if (!stop()) log::warn(log_target::kApp, "スレッド '{}' の停止がタイムアウトしました", state_->name);
}

ServiceThread& ServiceThread::operator=(ServiceThread&& other) noexcept {
  if (this != &other) {
    if (!stop()) log::warn(log_target::kApp, "スレッド '{}' の停止がタイムアウトしました", state_->name);
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

TextResult<ServiceThread> ServiceThread::start(std::string name, std::move_only_function<void(std::stop_token)> body) {
  ServiceThread out;
  out.state_ = std::make_shared<State>();
  out.state_->name = std::move(name);
  try {
    out.thread_ = std::jthread([state = out.state_, body = std::move(body)](std::stop_token stop) mutable {
      set_thread_name(state->name);
      try {
        body(stop);
      } catch (const std::exception& e) {
        log::error(log_target::kApp, "スレッド '{}' が例外で終了しました: {}", state->name, e.what());
      } catch (...) {
        log::error(log_target::kApp, "スレッド '{}' が例外で終了しました", state->name);
      }
      body = nullptr;  // what the body owns goes before the owner hears it ended
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return out;
}

void ServiceThread::request_stop() {
  if (thread_.joinable()) thread_.request_stop();
}

bool ServiceThread::stop(Clock::Duration limit, Clock* clock) {
  if (!thread_.joinable()) return true;
  thread_.request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Stopped from its own body: it ends as soon as the body returns.
    thread_.detach();
    return true;
  }
  bool ended;
  {
    std::unique_lock lock(state_->mutex);
    Clock& c = clock ? *clock : *real_clock();
    ended = c.wait_for(lock, state_->cv, limit, [&] { return state_->done; });
  }
  if (!ended) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

bool ServiceThread::running() const {
  if (!thread_.joinable()) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

}  // namespace orevani
