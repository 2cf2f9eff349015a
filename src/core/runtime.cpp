#include "core/runtime.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>

#include "core/logging.h"

namespace orevani {

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

ThreadPool::ThreadPool(std::string name, std::size_t max_workers)
    : name_(std::move(name)), max_workers_(std::max<std::size_t>(1, max_workers)) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  const std::size_t alive = running_;
  if (idle_ < queue_.size() && alive < max_workers_) {
    ++running_;
    std::thread([this] { worker_loop(); }).detach();
  }
  lock.unlock();
  cv_.notify_one();
}

bool ThreadPool::on_worker_thread() const {
  std::lock_guard lock(mutex_);
  return std::find(worker_ids_.begin(), worker_ids_.end(), std::this_thread::get_id()) != worker_ids_.end();
}

void ThreadPool::worker_loop() {
  set_thread_name(name_);
  std::unique_lock lock(mutex_);
  worker_ids_.push_back(std::this_thread::get_id());
  while (true) {
    ++idle_;
    const bool got = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty() && (stopping_ || !got)) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error("taliro_lib", "タスクが異常終了しました: {}", e.what());
    } catch (...) {
      log::error("taliro_lib", "タスクが異常終了しました");
    }
    lock.lock();
  }
  std::erase(worker_ids_, std::this_thread::get_id());
  --running_;
  idle_cv_.notify_all();
}

void ThreadPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  const bool self = std::find(worker_ids_.begin(), worker_ids_.end(), std::this_thread::get_id()) != worker_ids_.end();
  idle_cv_.wait(lock, [&] { return running_ == (self ? 1u : 0u); });
}

Runtime::Runtime()
    : async_("async-worker", std::max(16u, std::thread::hardware_concurrency() * 4)),
      blocking_("blocking", 64) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  async_.shutdown();
  blocking_.shutdown();
}

}  // namespace orevani
