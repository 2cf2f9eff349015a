#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/logging.h"
#include "db/database.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orevani::db {
namespace {

TEST(DatabaseLock, ALongWaitIsLoggedEveryThirtySecondsUntilTheLockComes) {
  test::TempDir dir;
  auto conn = Connection::open((dir / "x.db").string());
  ASSERT_TRUE(conn);
  auto clock = std::make_shared<VirtualClock>();
  Database db(std::move(*conn), clock);
  log::Capture logs;
  std::atomic<bool> got{false};
  std::optional<Database::Guard> held(db.lock());
  std::thread waiter([&] {
    auto g = db.lock();
    got = true;
  });
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 1; }));
  clock->advance(std::chrono::seconds(29));
  EXPECT_FALSE(logs.contains("データベースのロック待ち"));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::eventually([&] { return logs.contains("データベースのロック待ちが30秒を超えています"); }));
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 1; }));
  clock->advance(std::chrono::seconds(30));
  ASSERT_TRUE(test::eventually([&] { return logs.contains("データベースのロック待ちが60秒を超えています"); }));
  EXPECT_FALSE(got);
  held.reset();
  waiter.join();
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace orevani::db
