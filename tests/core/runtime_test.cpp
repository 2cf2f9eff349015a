#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "testing/log_capture.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani {
namespace {

TEST(Runtime, BlockedTasksDoNotStarveOthers) {
  Runtime rt;
  std::latch release(1);
  std::atomic<int> blocked{0};
  for (int i = 0; i < 20; ++i)
    rt.spawn([&] {
      ++blocked;
      release.wait();
    });
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.count_down();
}

TEST(Runtime, WaitingTasksGetThreadsOfTheirOwnAndLeaveTheOtherPoolsFree) {
  std::latch release(1);
  std::atomic<int> waiting{0};
  Runtime rt;
  // More than the quick tasks' workers could hold at once.
  constexpr int kWaits = 100;
  for (int i = 0; i < kWaits; ++i)
    rt.spawn_waiting([&] {
      ++waiting;
      release.wait();
    });
  EXPECT_TRUE(test::eventually([&] { return waiting == kWaits; }));  // all waiting at once
  std::promise<void> quick, message;
  rt.spawn([&] { quick.set_value(); });
  rt.spawn_message([&] { message.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(message.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.count_down();
  rt.shutdown();
}

TEST(ThreadPool, ShutdownGivesUpOnAHungTaskAfterItsLimitAndThePoolCanGo) {
  VirtualClock clock;
  log::Capture logs;
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> result{true};
  {
    ThreadPool pool("hung-pool", 2);
    pool.post([release, finished] {
      release->wait();
      *finished = true;
    });
    std::thread stopper([&] { result = pool.shutdown(std::chrono::seconds(10), &clock); });
    for (int i = 0; i < 5000 && clock.waiters() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.advance(std::chrono::seconds(10));
    stopper.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(logs.contains("スレッドプール 'hung-pool' の停止がタイムアウトしました（実行中のタスク: 1）"));
  }
  // The pool is gone; its worker still finishes its task.
  release->count_down();
  for (int i = 0; i < 5000 && !*finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*finished);
}

TEST(Runtime, RunBlockingReturnsTheValue) {
  Runtime rt;
  EXPECT_EQ(rt.run_blocking([] { return 42; }).get(), 42);
}

// One timer keeps every delay: a shorter delay given while a longer one is being waited for
// still runs on time, and neither runs early.
TEST(Runtime, DelayedTasksRunWhenTheirOwnTimeComes) {
  auto clock = std::make_shared<VirtualClock>();
  Runtime rt(clock);
  std::mutex m;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(m);
      ran.push_back(name);
    };
  };
  auto ran_now = [&] {
    std::lock_guard lock(m);
    return ran;
  };
  rt.spawn_after(std::chrono::milliseconds(300), record("late"));
  ASSERT_TRUE(test::settled(*clock));
  rt.spawn_after(std::chrono::milliseconds(100), record("early"));
  clock->advance(std::chrono::milliseconds(99));
  ASSERT_TRUE(test::settled(*clock));
  EXPECT_TRUE(ran_now().empty());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::eventually([&] { return ran_now().size() == 1; }));
  ASSERT_TRUE(test::settled(*clock));
  EXPECT_EQ(ran_now(), std::vector<std::string>{"early"});
  clock->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(test::eventually([&] { return ran_now().size() == 2; }));
  EXPECT_EQ(ran_now(), (std::vector<std::string>{"early", "late"}));
  // With nothing left to time, the timer does not wait on the clock.
  EXPECT_TRUE(test::eventually([&] { return clock->waiters() == 0; }));
}

TEST(Runtime, DelayedTasksStillWaitingAtShutdownNeverRun) {
  auto clock = std::make_shared<VirtualClock>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  Runtime rt(clock);
  rt.spawn_after(std::chrono::milliseconds(100), [ran] { ++*ran; });
  ASSERT_TRUE(test::settled(*clock));
  rt.shutdown();  // ends without the clock moving
  EXPECT_EQ(clock->waiters(), 0);
  rt.spawn_after(std::chrono::milliseconds(0), [ran] { ++*ran; });
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(clock->waiters(), 0);
  EXPECT_EQ(*ran, 0);
}

TEST(VirtualClock, SleepEndsOnlyWhenTimeAdvances) {
  VirtualClock clock;
  std::atomic<bool> woke{false};
  std::thread t([&] {
    clock.sleep_for(std::chrono::milliseconds(300));
    woke = true;
  });
  ASSERT_TRUE(test::eventually([&] { return clock.waiters() > 0; }));
  clock.advance(std::chrono::milliseconds(299));
  ASSERT_TRUE(test::settled(clock));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::milliseconds(1));
  t.join();
  EXPECT_TRUE(woke);
}

TEST(VirtualClock, SettledOnlyOnceEveryWaiterHasSeenTheTimeAndWaitsOn) {
  VirtualClock clock;
  std::mutex m;
  std::condition_variable cv;
  std::thread sleeper([&] { clock.sleep_for(std::chrono::milliseconds(300)); });
  std::thread waiter([&] {
    std::unique_lock lock(m);
    clock.wait_for(lock, cv, std::chrono::milliseconds(100), [] { return false; });
  });
  ASSERT_TRUE(test::settled(clock, 2));
  EXPECT_FALSE(clock.settled(3));

  {
    // The waiter looks at the time only with its lock: held here, it cannot have seen the advance.
    std::unique_lock hold(m);
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_FALSE(clock.settled(2));
  }
  ASSERT_TRUE(test::settled(clock, 2));

  // The waiter's deadline passes: it leaves, and the sleeper alone is settled.
  clock.advance(std::chrono::milliseconds(50));
  waiter.join();
  ASSERT_TRUE(test::settled(clock, 1));
  EXPECT_FALSE(clock.settled(2));

  clock.advance(std::chrono::milliseconds(200));
  sleeper.join();
  EXPECT_EQ(clock.waiters(), 0);
  EXPECT_FALSE(clock.settled(1));
}

TEST(VirtualClock, WaitTimesOutOnVirtualDeadline) {
  VirtualClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool result = true;
  std::thread t([&] {
    std::unique_lock lock(m);
    result = clock.wait_for(lock, cv, std::chrono::milliseconds(100), [] { return false; });
  });
  ASSERT_TRUE(test::eventually([&] { return clock.waiters() > 0; }));
  clock.advance(std::chrono::milliseconds(100));
  t.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace orevani
