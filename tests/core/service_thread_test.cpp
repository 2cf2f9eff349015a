#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/clock.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/service_thread.h"
#include "testing/log_capture.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

// Whether the kernel still has the thread: a joined thread is gone from the process.
// A joined thread's /proc entry can outlive the join by a moment (the kernel
// clears the tid before it releases the task), so give it a short grace.
bool task_alive(pid_t tid) {
  const auto path = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 200; ++i) {
    if (!std::filesystem::exists(path)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

TEST(ServiceThread, StopWakesAWaitWithoutDeadlineAndJoinsTheThread) {
  auto [tx, rx] = channel<int>();
  std::atomic<pid_t> tid{0};
  std::atomic<int> outcome{-1};
  auto thread = ServiceThread::start("svc-test", [&tid, &outcome, rx = std::move(rx)](std::stop_token stop) mutable {
    tid = current_tid();
    auto got = rx.recv(stop);
    outcome = got ? 0 : static_cast<int>(got.error());
  });
  ASSERT_TRUE(thread) << thread.error();
  ASSERT_TRUE(test::eventually([&] { return tid.load() != 0; }));
  EXPECT_TRUE(thread->running());
  EXPECT_TRUE(thread->stop());
  EXPECT_EQ(outcome.load(), static_cast<int>(RecvError::Stopped));
  EXPECT_FALSE(thread->running());
  EXPECT_FALSE(task_alive(tid));
}

TEST(ServiceThread, DestroyingTheOwnerStopsAndJoins) {
  std::atomic<pid_t> tid{0};
  {
    auto thread = ServiceThread::start("svc-test", [&tid](std::stop_token stop) {
      tid = current_tid();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(test::eventually([&] { return tid.load() != 0; }));
  }
  EXPECT_FALSE(task_alive(tid));
}

TEST(ServiceThread, ABodyThatIgnoresTheStopIsGivenUpAfterItsLimit) {
  VirtualClock clock;
  auto release = std::make_shared<std::latch>(1);
  auto thread = ServiceThread::start("svc-stuck", [release](std::stop_token) { release->wait(); });
  ASSERT_TRUE(thread);
  std::promise<bool> stopped;
  std::thread stopper([&] { stopped.set_value(thread->stop(3s, &clock)); });
  ASSERT_TRUE(test::eventually([&] { return clock.waiters() > 0; }));
  auto result = stopped.get_future();
  clock.advance(2999ms);
  EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_FALSE(result.get());
  stopper.join();
  EXPECT_FALSE(thread->running());  // given up: no longer owned
  release->count_down();
}

TEST(ServiceThread, AnExceptionEndsTheBodyWithALogLine) {
  log::Capture logs;
  auto thread = ServiceThread::start("svc-throw", [](std::stop_token) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->stop());
  EXPECT_TRUE(logs.contains("スレッド 'svc-throw' が例外で終了しました: boom"));
}

TEST(ServiceThread, StoppingFromItsOwnBodyDoesNotDeadlock) {
  auto owner = std::make_shared<ServiceThread>();
  std::promise<void> go;
  auto go_future = go.get_future().share();
  std::promise<bool> result;
  auto started = ServiceThread::start("svc-self", [owner, go_future, &result](std::stop_token) {
    go_future.wait();
    result.set_value(owner->stop());
  });
  ASSERT_TRUE(started);
  *owner = std::move(*started);
  go.set_value();
  EXPECT_TRUE(result.get_future().get());
}

TEST(Channel, RecvWithoutDeadlineWakesForEachReason) {
  struct Case {
    const char* name;
    std::function<void(Sender<int>&, std::stop_source&)> act;
    std::expected<int, RecvError> want;
  };
  const Case cases[] = {
      {"value", [](Sender<int>& tx, std::stop_source&) { tx.send(7); }, 7},
      {"last sender gone", [](Sender<int>& tx, std::stop_source&) { tx.reset(); }, std::unexpected(RecvError::Closed)},
      {"stop", [](Sender<int>&, std::stop_source& s) { s.request_stop(); }, std::unexpected(RecvError::Stopped)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ends = channel<int>();
    Sender<int>& tx = ends.first;
    Receiver<int>& rx = ends.second;
    std::stop_source stop;
    auto got = std::async(std::launch::async, [&rx, token = stop.get_token()] { return rx.recv(token); });
    EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout);
    c.act(tx, stop);
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), c.want);
  }
}

TEST(Channel, AStopEndsADeadlineWaitBeforeTheDeadline) {
  VirtualClock clock;
  auto ends = channel<int>();
  Receiver<int>& rx = ends.second;
  std::stop_source stop;
  auto got = std::async(std::launch::async,
                        [&clock, &rx, token = stop.get_token()] { return rx.recv_until(clock, clock.now() + 1h, token); });
  ASSERT_TRUE(test::eventually([&] { return clock.waiters() > 0; }));
  stop.request_stop();
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(got.get(), std::unexpected(RecvError::Stopped));
}

TEST(Channel, AValueQueuedBeforeTheStopIsStillTaken) {
  auto [tx, rx] = channel<int>();
  tx.send(3);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(rx.recv(stop.get_token()), 3);
  EXPECT_EQ(rx.recv(stop.get_token()), std::unexpected(RecvError::Stopped));
}

TEST(ThreadPool, NoWorkerThreadOutlivesAShutdownInTime) {
  ThreadPool pool("tid-pool", 4);
  std::mutex m;
  std::vector<pid_t> tids;
  std::latch all(4);
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      {
        std::lock_guard lock(m);
        tids.push_back(current_tid());
      }
      all.arrive_and_wait();
    });
  all.wait();
  EXPECT_TRUE(pool.shutdown());
  for (pid_t tid : tids) EXPECT_FALSE(task_alive(tid)) << tid;
}

}  // namespace
}  // namespace orevani
