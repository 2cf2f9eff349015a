#include "core/runtime.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <pthread.h>

#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani {

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

struct ThreadPool::State {
  std::string name;
  std::size_t max_workers;
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread::id> worker_ids;
  // Every worker's thread, joined once it has left (by the next post or the shutdown).
  std::vector<std::thread> threads;
  std::vector<std::thread::id> exited;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
};

ThreadPool::ThreadPool(std::string name, std::size_t max_workers)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_workers = std::max<std::size_t>(1, max_workers);
}

ThreadPool::~ThreadPool() {
  // A shutdown that already gave up is not waited for twice.
  bool stopping;
  {
    std::lock_guard lock(state_->mutex);
    stopping = state_->stopping;
  }
  if (!stopping) shutdown();
}

void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log_target::kApp, "タスクが異常終了しました: {}", e.what());
  } catch (...) {
    log::error(log_target::kApp, "タスクが異常終了しました");
  }
}

void ThreadPool::post(std::function<void()> task) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.stopping) return;
  s.queue.push_back(std::move(task));
  join_exited(s);
  if (s.idle < s.queue.size() && s.running < s.max_workers) {
    // Each worker holds the state, so one still busy after a timed-out shutdown outlives the pool safely.
    try {
      s.threads.emplace_back([state = state_] { worker_loop(state); });
      ++s.running;
    } catch (const std::system_error& e) {
      if (s.running == 0) {
        s.queue.pop_back();
        log::error(log_target::kApp, "スレッドプール '{}' のスレッドを起動できません: {}", s.name, e.what());
        return;
      }
    }
  }
  lock.unlock();
  s.cv.notify_one();
}

bool ThreadPool::on_worker_thread() const {
  std::lock_guard lock(state_->mutex);
  const auto& ids = state_->worker_ids;
  return std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end();
}

void ThreadPool::worker_loop(const std::shared_ptr<State>& state) {
  State& s = *state;
  set_thread_name(s.name);
  std::unique_lock lock(s.mutex);
  s.worker_ids.push_back(std::this_thread::get_id());
  while (true) {
    ++s.idle;
    const bool got = s.cv.wait_for(lock, std::chrono::seconds(30), [&] { return s.stopping || !s.queue.empty(); });
    --s.idle;
    if (s.queue.empty() && (s.stopping || !got)) break;
    auto task = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;
    lock.lock();
  }
  std::erase(s.worker_ids, std::this_thread::get_id());
  s.exited.push_back(std::this_thread::get_id());
  --s.running;
  s.idle_cv.notify_all();
}

// Called with the state's lock held: a worker that has left needs the lock no more.
void ThreadPool::join_exited(State& s) {
  for (auto id : s.exited) {
    auto it = std::find_if(s.threads.begin(), s.threads.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == s.threads.end()) continue;
    it->join();
    s.threads.erase(it);
  }
  s.exited.clear();
}

bool ThreadPool::shutdown(Clock::Duration limit, Clock* clock) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.cv.notify_all();
  const bool self = std::find(s.worker_ids.begin(), s.worker_ids.end(), std::this_thread::get_id()) != s.worker_ids.end();
  const auto done = [&] { return s.running == (self ? 1u : 0u); };
  Clock& c = clock ? *clock : *real_clock();
  const bool in_time = done() || c.wait_for(lock, s.idle_cv, limit, done);
  join_exited(s);
  // What is left is still running (or is the caller itself): it ends on its own, owning the state.
  for (auto& t : s.threads) t.detach();
  s.threads.clear();
  if (in_time) return true;
  log::warn(log_target::kApp, "スレッドプール '{}' の停止がタイムアウトしました（実行中のタスク: {}）", s.name,
            s.running - (self ? 1u : 0u));
  return false;
}

Runtime::Runtime(std::shared_ptr<Clock> clock, RuntimeSizes sizes)
    : blocking_("blocking", sizes.blocking),
      waiting_("wait-worker", sizes.waiting),
      async_("async-worker", sizes.async),
      messages_("message-worker", sizes.messages),
      clock_(clock ? std::move(clock) : real_clock()) {}

Runtime::~Runtime() { stop_timers(); }

void Runtime::spawn_after(Clock::Duration delay, std::function<void()> task) {
  Timers& t = *timers_;
  {
    std::lock_guard lock(t.mutex);
    if (t.stopping) return;
    if (!timer_thread_.running()) {
      auto started = ServiceThread::start("runtime-timer", [timers = timers_, clock = clock_, pool = &async_](
                                                               std::stop_token stop) { run_timers(*timers, *clock, *pool, stop); });
      if (!started) {
        log::error(log_target::kApp, "遅延タスクのスレッドを起動できません: {}", started.error());
        return;
      }
      timer_thread_ = std::move(*started);
    }
    t.due.emplace(clock_->now() + delay, std::move(task));
    ++t.added;
  }
  t.cv.notify_all();
}

void Runtime::run_timers(Timers& t, Clock& clock, ThreadPool& pool, const std::stop_token& stop) {
  // Taking the lock before the notice means the wait below cannot miss it.
  std::stop_callback wake(stop, [&t] {
    std::lock_guard lock(t.mutex);
    t.cv.notify_all();
  });
  std::unique_lock lock(t.mutex);
  const auto ending = [&] { return t.stopping || stop.stop_requested(); };
  while (!ending()) {
    if (t.due.empty()) {
      // Nothing to time: the clock is not waited on.
      t.cv.wait(lock, [&] { return ending() || !t.due.empty(); });
      continue;
    }
    const std::uint64_t seen = t.added;
    if (clock.wait_until(lock, t.cv, t.due.begin()->first, [&] { return ending() || t.added != seen; })) continue;
    const auto now = clock.now();
    while (!t.due.empty() && t.due.begin()->first <= now) {
      pool.post(std::move(t.due.begin()->second));
      t.due.erase(t.due.begin());
    }
  }
}

void Runtime::stop_timers() {
  std::multimap<Clock::TimePoint, std::function<void()>> dropped;  // released outside the lock
  {
    std::lock_guard lock(timers_->mutex);
    timers_->stopping = true;
    dropped.swap(timers_->due);
  }
  timers_->cv.notify_all();
  if (!timer_thread_.stop())
    log::warn(log_target::kApp, "スレッド '{}' の停止がタイムアウトしました", "runtime-timer");
}

void Runtime::shutdown() {
  stop_timers();
  std::vector<std::thread> side;
  for (ThreadPool* pool : {&messages_, &waiting_}) {
    try {
      side.emplace_back([pool] { pool->shutdown(); });
    } catch (const std::system_error&) {
      pool->shutdown();
    }
  }
  async_.shutdown();
  for (auto& t : side) t.join();
  blocking_.shutdown();
}

}  // namespace orevani
