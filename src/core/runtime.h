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

#include "core/clock.h"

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
  // Lets queued tasks finish, then waits until every worker has ended, for at most `limit` on
  // `clock` (the real clock when null). False, with a log line, when tasks were still running:
  // those workers end on their own later (they own what they use).
  bool shutdown(Clock::Duration limit = kShutdownLimit, Clock* clock = nullptr);
  bool on_worker_thread() const;

  static constexpr Clock::Duration kShutdownLimit = std::chrono::seconds(10);

 private:
  struct State;
  static void worker_loop(const std::shared_ptr<State>& state);
  static void join_exited(State& s);

  std::shared_ptr<State> state_;
};

// The async runtime: tasks (commands, the processing task, downloads, HTTP), a blocking pool
// (offline transcription, text output, unpacking), a pool for tasks that wait on an outside
// answer, and one that reads the pages' messages.
class Runtime {
 public:
  Runtime();

  void spawn(std::function<void()> task) { async_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
  // For a task that waits on the network as long as the other side takes: these get threads of
  // their own, as many as are waiting (up to kWaitingWorkers), so that however many wait, the
  // workers of the quick tasks stay free.
  void spawn_waiting(std::function<void()> task) { waiting_.post(std::move(task)); }
  // Reading a page's message (and running a command that answers at once): nothing a task on
  // the other pools waits for can delay it.
  void spawn_message(std::function<void()> task) { messages_.post(std::move(task)); }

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
  // Every pool, within twice ThreadPool::kShutdownLimit in all: the ones that post to the
  // blocking pool stop side by side, then that one.
  void shutdown();

  static constexpr std::size_t kWaitingWorkers = 256;

 private:
  // Destroyed in reverse: the pools whose tasks post to the blocking one go first.
  ThreadPool blocking_;
  ThreadPool waiting_;
  ThreadPool async_;
  ThreadPool messages_;
};

// Names the calling thread as the system shows it (at most 15 bytes).
void set_thread_name(const std::string& name);

}  // namespace orevani
