#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/service_thread.h"

namespace orevani {

// Runs a task of a pool or a queue: a failure escaping it is logged and ends only that task.
void run_task(const std::function<void()>& task);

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

// How many workers each pool of a Runtime may grow to. Tests make them small to show which
// pool a long wait holds.
struct RuntimeSizes {
  static constexpr std::size_t kWaitingWorkers = 256;
  static std::size_t per_core() { return std::max(16u, std::thread::hardware_concurrency() * 4); }
  std::size_t messages = per_core();
  std::size_t async = per_core();
  std::size_t waiting = kWaitingWorkers;
  std::size_t blocking = 64;
};

// The async runtime: tasks (commands, the processing task, downloads, HTTP), a blocking pool
// (offline transcription, text output, unpacking), a pool for tasks that wait on an outside
// answer, and one that reads the pages' messages.
class Runtime {
 public:
  // `clock` (the real clock when null) times the delayed tasks.
  explicit Runtime(std::shared_ptr<Clock> clock = nullptr, RuntimeSizes sizes = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task) { async_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
  // For a task that waits as long as someone else takes (the network, the secret store, a
  // download's end, the local server's start): these get threads of their own, as many as are
  // waiting (up to kWaitingWorkers), so that however many wait, the workers of the quick tasks
  // stay free.
  void spawn_waiting(std::function<void()> task) { waiting_.post(std::move(task)); }
  // Reading a page's message (and running a command that answers at once): nothing a task on
  // the other pools waits for can delay it.
  void spawn_message(std::function<void()> task) { messages_.post(std::move(task)); }
  // Runs `task` on the async pool once `delay` has passed on the runtime's clock. One thread ("runtime-timer", started with the
  // first delayed task) keeps every delay. A task still waiting at shutdown never runs, and so
  // does one that cannot be kept (logged).
  void spawn_after(Clock::Duration delay, std::function<void()> task);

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
  // Every pool, within twice ThreadPool::kShutdownLimit in all: the delayed tasks are dropped,
  // the pools that post to the blocking pool stop side by side, then that one.
  void shutdown();

  static constexpr std::size_t kWaitingWorkers = RuntimeSizes::kWaitingWorkers;

 private:
  // Destroyed in reverse: the pools whose tasks post to the blocking one go first.
  ThreadPool blocking_;
  ThreadPool waiting_;
  ThreadPool async_;
  ThreadPool messages_;

  // The delayed tasks by due time. Lock order: `mutex`, then a pool's own lock (a due task is
  // posted under `mutex`, so once `stopping` is set the timer thread touches no pool again).
  struct Timers {
    std::mutex mutex;
    std::condition_variable cv;
    std::multimap<Clock::TimePoint, std::function<void()>> due;
    std::uint64_t added = 0;  // counts insertions: an earlier task wakes the timer
    bool stopping = false;
  };
  void stop_timers();
  static void run_timers(Timers& t, Clock& clock, ThreadPool& pool, const std::stop_token& stop);

  std::shared_ptr<Clock> clock_;
  // Shared with the timer thread, which may outlive a shutdown that gave up on it.
  std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
  // Declared last, so it ends before the pools and the queue it serves go.
  ServiceThread timer_thread_;
};

// Names the calling thread as the system shows it (at most 15 bytes).
void set_thread_name(const std::string& name);

}  // namespace orevani
