#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orevani {

// A pool that grows a worker when every worker is busy (up to `max_workers`) and lets idle
// workers go after a while, so a task that waits on a lock or the network never starves others.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> task);
  // Lets queued tasks finish, then waits until every worker has ended.
  void shutdown();
  bool on_worker_thread() const;

 private:
  void worker_loop();

  std::string name_;
  std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread::id> worker_ids_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// The async runtime: tasks (commands, the processing task, downloads, HTTP) and a blocking pool
// (offline transcription, text output, unpacking).
class Runtime {
 public:
  Runtime();
  ~Runtime();

  void spawn(std::function<void()> task) { async_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

  // Runs `fn` on the blocking pool and returns its future.
  template <typename F>
  auto run_blocking(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    blocking_.post([task] { (*task)(); });
    return fut;
  }

  bool on_async_thread() const { return async_.on_worker_thread(); }
  void shutdown();

 private:
  ThreadPool async_;
  ThreadPool blocking_;
};

// Names the calling thread as the system shows it (at most 15 bytes).
void set_thread_name(const std::string& name);

}  // namespace orevani
