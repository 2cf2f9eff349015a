// Where SQLite cannot use the write-ahead log the file keeps the rollback journal, in which a
// reader's lock holds up a writer's commit.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/logging.h"
#include "db/database.h"
#include "db/history_repository.h"
#include "testing/damaged_database.h"
#include "testing/log_capture.h"
#include "testing/no_shm_vfs.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani::db {
namespace {

using namespace std::chrono_literals;

HistoryEntry entry(const std::string& id) {
  HistoryEntry e;
  e.id = id;
  e.original_text = e.output_text = "テスト";
  e.transcription_language = "ja";
  e.transcription_mode = "online";
  e.transcription_model = "m";
  e.duration_ms = 1;
  e.created_at = "2026-01-01T00:00:00Z";
  return e;
}

struct WithoutWal : ::testing::Test {
  test::NoShmVfs vfs;  // first, so it outlives every connection
  test::TempDir dir;
};

TEST_F(WithoutWal, OpeningWarnsAndTheIntegrityCheckCostsNoWriteItsTurn) {
  log::Capture logs;
  auto conn = open_database(dir.path());
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(logs.contains("[WARN] WALモードに切り替えられません（ジャーナルモードは delete のまま）: " +
                            (dir / kDatabaseFileName).string()));
  auto reader = open_reader(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  auto clock = std::make_shared<VirtualClock>();
  Database db(std::move(*conn), std::move(*reader), clock);

  // The check is held with its lock taken; a dictation's history row comes meanwhile.
  vfs.hold_next_shared_lock();
  auto check = std::async(std::launch::async, [&] { return quick_check(db, dir.path()); });
  ASSERT_TRUE(vfs.wait_until_held(10s));
  auto insert = std::async(std::launch::async, [&] { return insert_history_entry(db.lock().conn(), entry("during")); });
  // Either the write waits its turn behind the check, or SQLite gave up on it (after 5 s).
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 1 || insert.wait_for(0s) == std::future_status::ready; },
                               30s));
  vfs.release_held();

  auto found = check.get();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::vector<std::string>{});
  auto inserted = insert.get();
  EXPECT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(*db.read()->query_int("SELECT COUNT(*) FROM history WHERE id = 'during'"), 1);
}

// Damage is still found and nothing is written to the file on the way.
TEST_F(WithoutWal, TheCheckStillFindsDamage) {
  const auto file = dir / kDatabaseFileName;
  ASSERT_TRUE(open_database(dir.path()));
  ASSERT_TRUE(test::damage_history_table(file, 30));  // each row its own synced commit here
  const std::string before = test::read_file(file);
  auto conn = open_database(dir.path());
  ASSERT_TRUE(conn) << conn.error();
  Database db(std::move(*conn));
  auto found = quick_check(db, dir.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->empty());
  EXPECT_TRUE(test::read_file(file) == before) << "the check changed the file";
}

}  // namespace
}  // namespace orevani::db
