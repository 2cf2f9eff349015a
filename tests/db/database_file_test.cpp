// What opening and checking the database leave of the file itself.
#include <fstream>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/migrations.h"
#include "testing/damaged_database.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani::db {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> companions(const fs::path& db) {
  std::vector<std::string> present;
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    if (fs::exists(db.string() + suffix)) present.push_back(suffix);
  return present;
}

TEST(OpenDatabase, ARefusedFileIsLeftByteForByte) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* error_start;
  };
  const std::vector<Case> cases = {
      {"another program's table where the last step inserts",
       [](const fs::path& p) {
         auto c = Connection::open(p.string());
         ASSERT_TRUE(c->exec("CREATE TABLE format_categories (x TEXT); INSERT INTO format_categories VALUES ('kept');"));
       },
       "マイグレーション実行に失敗: マイグレーション v004 の適用に失敗: "},
      {"an older file of ours with an object in the way",
       [](const fs::path& p) {
         auto c = Connection::open(p.string());
         ASSERT_TRUE(run_migrations(*c, migrations().subspan(0, 2)));
         ASSERT_TRUE(c->exec("CREATE INDEX prompt_rules ON settings(key);"));
       },
       "マイグレーション実行に失敗: マイグレーション v003 の適用に失敗: "},
      {"no database at all",
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary);
         for (int i = 0; i < 200; ++i) out << "these are notes, not a database\n";
       },
       "WALモードの設定に失敗: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path file = dir / kDatabaseFileName;
    c.make(file);
    const std::string before = test::read_file(file);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(companions(file).empty());

    auto r = open_database(dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_TRUE(test::read_file(file) == before) << "the refused file was changed";
    EXPECT_EQ(companions(file), std::vector<std::string>{});
  }
}

TEST(OpenDatabase, AnAcceptedFileIsStillMigratedToWal) {
  // The refusal must not cost an accepted file its conversion: an old file in the rollback
  // journal comes out at the newest version in WAL mode.
  test::TempDir dir;
  {
    auto c = Connection::open((dir / kDatabaseFileName).string());
    ASSERT_TRUE(run_migrations(*c, migrations().subspan(0, 1)));
  }
  auto conn = open_database(dir.path());
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_EQ(*conn->query_int("PRAGMA user_version;"), kSchemaVersion);
  auto mode = conn->prepare("PRAGMA journal_mode;");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");
}

TEST(QuickCheck, FindsDamageAndLeavesTheFileAsItWas) {
  test::TempDir dir;
  ASSERT_TRUE(open_database(dir.path()).has_value());
  const fs::path file = dir / kDatabaseFileName;

  auto sound = quick_check(dir.path());
  ASSERT_TRUE(sound.has_value()) << sound.error();
  EXPECT_EQ(*sound, std::vector<std::string>{});

  ASSERT_TRUE(test::damage_history_table(file));
  const std::string before = test::read_file(file);
  // The damage is of the kind a start does not notice: the file still opens and migrates.
  {
    auto conn = open_database(dir.path());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    auto history = conn->query_int("SELECT SUM(duration_ms) FROM history");
    ASSERT_FALSE(history.has_value());
    EXPECT_EQ(history.error(), "database disk image is malformed");

    // Checked beside the open connection, as the application does.
    auto damaged = quick_check(dir.path());
    ASSERT_TRUE(damaged.has_value()) << damaged.error();
    EXPECT_FALSE(damaged->empty());
    // One finding per entry, so a log line can name the first few.
    for (const auto& finding : *damaged) {
      EXPECT_EQ(finding.find('\n'), std::string::npos) << finding;
      EXPECT_FALSE(finding.starts_with("***")) << finding;
    }
  }
  EXPECT_TRUE(test::read_file(file) == before) << "the check changed the file";
  EXPECT_EQ(companions(file), std::vector<std::string>{});
}

TEST(QuickCheck, AMissingFileIsNoVerdict) {
  test::TempDir dir;
  auto r = quick_check(dir.path());
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(dir / kDatabaseFileName));
}

}  // namespace
}  // namespace orevani::db
