#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/logging.h"
#include "db/database.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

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

std::string stored_value(Connection& conn) {
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = 'k'");
  EXPECT_TRUE(stmt);
  auto row = stmt->step();
  return row && *row ? stmt->text(0) : std::string("(none)");
}

// A long write (an import) holds the writing connection; reads go through the second connection,
// at once, and see what was last committed.
TEST(DatabaseLock, ReadsTakeTheirOwnConnectionAndSeeTheLastCommittedState) {
  test::TempDir dir;
  auto writer = open_database(dir.path());
  ASSERT_TRUE(writer) << writer.error();
  auto reader = open_reader(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  Database db(std::move(*writer), std::move(*reader));
  ASSERT_TRUE(db.lock()->exec("INSERT INTO settings (key, value, updated_at) VALUES ('k', 'old', 'now')"));

  std::optional<Database::Guard> write(db.lock());
  ASSERT_TRUE((*write)->exec("BEGIN; UPDATE settings SET value = 'new' WHERE key = 'k';"));
  auto during = std::async(std::launch::async, [&] { return stored_value(db.read().conn()); });
  ASSERT_EQ(during.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited for the write";
  EXPECT_EQ(during.get(), "old");
  ASSERT_TRUE((*write)->exec("COMMIT;"));
  write.reset();
  EXPECT_EQ(stored_value(db.read().conn()), "new");
}

}  // namespace
}  // namespace orevani::db
