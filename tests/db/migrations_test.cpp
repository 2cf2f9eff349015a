#include <fstream>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "db/database.h"
#include "db/migrations.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace orevani::db {
namespace {

std::int64_t user_version(Connection& c) { return *c.query_int("PRAGMA user_version;"); }

Connection open_raw(const std::filesystem::path& p) { return std::move(*Connection::open(p.string())); }

// Applies the first `n` migrations only, as an older build would have left the file.
void migrate_to(Connection& c, std::size_t n) {
  ASSERT_TRUE(run_migrations(c, migrations().subspan(0, n)).has_value());
}

TEST(OpenDatabase, FreshDirectoryGetsWalVersion4AndDefaultCategories) {
  test::TempDir dir;
  log::Capture logs;
  auto conn = open_database(dir.path() / "nested" / "data");
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested" / "data" / "Orevani.db"));

  auto mode = conn->prepare("PRAGMA journal_mode;");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");
  EXPECT_EQ(*conn->query_int("PRAGMA foreign_keys;"), 1);
  EXPECT_EQ(user_version(*conn), 4);

  auto rows = conn->prepare(
      "SELECT id, name, enabled, process_patterns, browser_keywords, format_prompt, overrides, sort_order, created_at "
      "FROM format_categories ORDER BY sort_order");
  const char* ids[] = {"email", "chat", "notes", "code", "browser"};
  const char* names[] = {"Email", "Chat", "Notes", "Code", "Browser"};
  std::string created;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->text(0), ids[i]);
    EXPECT_EQ(rows->text(1), names[i]);
    EXPECT_EQ(rows->integer(2), 1);
    EXPECT_EQ(rows->text(5), "");
    EXPECT_TRUE(rows->is_null(6));
    EXPECT_EQ(rows->integer(7), i + 1);
    if (i == 0) {
      EXPECT_EQ(rows->text(3), R"(["outlook.exe","thunderbird.exe","Microsoft Outlook","Thunderbird","Mail"])");
      EXPECT_EQ(rows->text(4), R"(["gmail","outlook","yahoo mail","mail"])");
      created = rows->text(8);
    }
    if (i == 4) EXPECT_EQ(rows->text(4), "[]");
    EXPECT_EQ(rows->text(8), created);
  }
  EXPECT_FALSE(*rows->step());

  const auto lines = logs.lines();
  const char* expected[] = {"データベースバージョン: 0 (マイグレーション数: 4)",
                            "マイグレーション v001 を適用: settingsテーブルを作成", "マイグレーション v001 を適用しました",
                            "マイグレーション v004 を適用しました"};
  for (const char* e : expected) EXPECT_TRUE(logs.contains(e)) << e;
  EXPECT_TRUE(logs.contains("[taliro_lib::db][INFO] データベースを初期化しました: "));
}

TEST(RunMigrations, Version2FileRunsOnlyThreeAndFour) {
  test::TempDir dir;
  auto c = open_raw(dir / "Orevani.db");
  migrate_to(c, 2);
  ASSERT_TRUE(c.exec("INSERT INTO settings VALUES ('language', '\"en\"', 'x');"
                     "INSERT INTO history VALUES ('h1','o',NULL,'o','ja',NULL,'offline','m',5,'t');"));
  log::Capture logs;
  ASSERT_TRUE(run_migrations(c).has_value());
  EXPECT_EQ(user_version(c), 4);
  EXPECT_FALSE(logs.contains("v001"));
  EXPECT_FALSE(logs.contains("v002"));
  EXPECT_TRUE(logs.contains("マイグレーション v003 を適用しました"));
  EXPECT_TRUE(logs.contains("マイグレーション v004 を適用しました"));
  EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM history"), 1);
}

TEST(RunMigrations, FailingStepKeepsEarlierVersionsAndNamesTheStep) {
  test::TempDir dir;
  auto c = open_raw(dir / "Orevani.db");
  migrate_to(c, 2);
  std::vector<Migration> list(migrations().begin(), migrations().end());
  list[2].up = [](Connection& conn) -> TextResult<void> {
    if (auto r = conn.exec("CREATE TABLE user_dictionary (id TEXT);"); !r) return r;
    return conn.exec("THIS IS NOT SQL");
  };
  auto r = run_migrations(c, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("マイグレーション v003 の適用に失敗: ")) << r.error();
  EXPECT_NE(r.error().find("syntax error"), std::string::npos);
  EXPECT_EQ(user_version(c), 2);
  // The half-applied step was rolled back.
  EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'user_dictionary'"), 0);
  EXPECT_FALSE(c.in_transaction());
}

TEST(OpenDatabase, FailingMigrationEndsTheStartWithItsText) {
  test::TempDir dir;
  {
    auto c = open_raw(dir / "Orevani.db");
    migrate_to(c, 2);
    // A foreign object where migration 3 wants to create a table.
    ASSERT_TRUE(c.exec("CREATE INDEX prompt_rules ON settings(key);"));
  }
  auto r = open_database(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("マイグレーション実行に失敗: マイグレーション v003 の適用に失敗: ")) << r.error();
  auto c = open_raw(dir / "Orevani.db");
  EXPECT_EQ(user_version(c), 2);
}

TEST(RunMigrations, NewerSchemaIsUsedUnchanged) {
  test::TempDir dir;
  auto c = open_raw(dir / "Orevani.db");
  ASSERT_TRUE(c.exec("PRAGMA user_version = 7;"));
  log::Capture logs;
  ASSERT_TRUE(run_migrations(c).has_value());
  EXPECT_EQ(user_version(c), 7);
  EXPECT_TRUE(logs.contains("データベースバージョン: 7 (マイグレーション数: 4)"));
  EXPECT_FALSE(logs.contains("を適用"));
}

TEST(RunMigrations, ReRunOfFourKeepsUserCategoriesAndAddsMissingOnes) {
  test::TempDir dir;
  auto c = open_raw(dir / "Orevani.db");
  ASSERT_TRUE(run_migrations(c).has_value());
  ASSERT_TRUE(c.exec("UPDATE format_categories SET name = 'Mine' WHERE id = 'email';"
                     "DELETE FROM format_categories WHERE id = 'code';"
                     "PRAGMA user_version = 3;"));
  ASSERT_TRUE(run_migrations(c).has_value());
  EXPECT_EQ(user_version(c), 4);
  auto s = c.prepare("SELECT name FROM format_categories WHERE id = 'email'");
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->text(0), "Mine");
  EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM format_categories"), 5);
}

TEST(OpenDatabase, UnusableDirectoryIsReported) {
  test::TempDir dir;
  const auto blocker = dir / "file";
  { std::ofstream(blocker) << "x"; }
  auto r = open_database(blocker / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("データベースディレクトリの作成に失敗: ")) << r.error();
  auto missing = open_database(std::unexpected(std::string("no home")));
  EXPECT_EQ(missing.error(), "app_data_dirの取得に失敗: no home");
}

}  // namespace
}  // namespace orevani::db
