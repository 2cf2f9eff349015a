#include "db/migrations.h"

#include <vector>

#include <fmt/format.h>

#include "core/ids.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/database.h"

namespace orevani::db {
namespace {

constexpr const char* kTarget = log_target::kMigration;

constexpr std::string_view kDefaultCategories =
#include "db/migrations/default_categories.inc"
    ;

TextResult<void> seed_default_categories(Connection& conn) {
  const std::string created_at = current_timestamp();
  const Json doc = Json::parse(kDefaultCategories);
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO format_categories (id, name, enabled, process_patterns, browser_keywords, "
      "format_prompt, overrides, sort_order, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!stmt) return std::unexpected(stmt.error());
  for (const auto& c : doc) {
    stmt->reset();
    const Json& overrides = c.contains("overrides") ? c["overrides"] : Json();
    stmt->bind(1, c["id"].get<std::string>())
        .bind(2, c["name"].get<std::string>())
        .bind(3, c["enabled"].get<bool>() ? 1 : 0)
        .bind(4, json_text(c["processPatterns"]))
        .bind(5, json_text(c["browserKeywords"]))
        .bind(6, c["formatPrompt"].get<std::string>());
    if (overrides.is_null()) stmt->bind_null(7);
    else stmt->bind(7, json_text(overrides));
    stmt->bind(8, c["sortOrder"].get<int>()).bind(9, created_at);
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

const Migration kMigrations[] = {
    {1, "settingsテーブルを作成",
     [](Connection& c) {
       return c.exec(
           "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL);");
     },
     [](Connection& c) { return c.exec("DROP TABLE IF EXISTS settings;"); }},
    {2, "historyテーブルを作成",
     [](Connection& c) {
       return c.exec(
           "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, original_text TEXT NOT NULL, translated_text TEXT, "
           "output_text TEXT NOT NULL, transcription_language TEXT NOT NULL, output_language TEXT, "
           "transcription_mode TEXT NOT NULL, transcription_model TEXT NOT NULL, duration_ms INTEGER NOT NULL, "
           "created_at TEXT NOT NULL);"
           "CREATE INDEX IF NOT EXISTS idx_history_created_at ON history(created_at DESC);");
     },
     [](Connection& c) {
       return c.exec("DROP INDEX IF EXISTS idx_history_created_at; DROP TABLE IF EXISTS history;");
     }},
    {3, "user_dictionaryテーブルとprompt_rulesテーブルを作成",
     [](Connection& c) {
       return c.exec(
           "CREATE TABLE IF NOT EXISTS user_dictionary (id TEXT PRIMARY KEY, reading TEXT NOT NULL, display TEXT NOT NULL, "
           "created_at TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS prompt_rules (id TEXT PRIMARY KEY, content TEXT NOT NULL, sort_order INTEGER NOT "
           "NULL, created_at TEXT NOT NULL);");
     },
     [](Connection& c) { return c.exec("DROP TABLE IF EXISTS prompt_rules; DROP TABLE IF EXISTS user_dictionary;"); }},
    {4, "format_categoriesテーブルを作成しデフォルトカテゴリを挿入",
     [](Connection& c) -> TextResult<void> {
       auto r = c.exec(
           "CREATE TABLE IF NOT EXISTS format_categories (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
           "enabled INTEGER NOT NULL DEFAULT 1, process_patterns TEXT NOT NULL DEFAULT '[]', "
           "browser_keywords TEXT NOT NULL DEFAULT '[]', format_prompt TEXT NOT NULL DEFAULT '', overrides TEXT, "
           "sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);");
       if (!r) return r;
       return seed_default_categories(c);
     },
     [](Connection& c) { return c.exec("DROP TABLE IF EXISTS format_categories;"); }},
};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }
std::string_view default_categories_json() { return kDefaultCategories; }

TextResult<void> run_migrations(Connection& conn, std::span<const Migration> list) {
  auto current = conn.query_int("PRAGMA user_version;");
  if (!current) return std::unexpected(current.error());
  if (*current < 0 || *current > 4294967295LL)
    return std::unexpected(fmt::format("user_version out of range: {}", *current));
  log::info(kTarget, "データベースバージョン: {} (マイグレーション数: {})", *current, list.size());

  std::vector<const Migration*> pending;
  for (const auto& m : list)
    if (m.version > *current) pending.push_back(&m);
  if (pending.empty()) return {};

  // All pending steps commit together: a file whose schema one of them cannot take (another
  // program's tables, an object in the way) is left exactly as it was, not half converted.
  if (auto r = conn.exec("BEGIN DEFERRED"); !r)
    return std::unexpected(fmt::format("トランザクション開始に失敗 (v{:03}): {}", pending.front()->version, r.error()));
  for (const Migration* m : pending) {
    log::info(kTarget, "マイグレーション v{:03} を適用: {}", m->version, m->description);
    if (auto r = m->up(conn); !r) {
      (void)conn.exec("ROLLBACK");
      return std::unexpected(fmt::format("マイグレーション v{:03} の適用に失敗: {}", m->version, r.error()));
    }
    if (auto r = conn.exec(fmt::format("PRAGMA user_version = {};", m->version)); !r) {
      (void)conn.exec("ROLLBACK");
      return std::unexpected(fmt::format("バージョン更新に失敗 (v{:03}): {}", m->version, r.error()));
    }
  }
  auto commit = conn.exec("COMMIT");
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  if (!commit) return std::unexpected(fmt::format("コミットに失敗 (v{:03}): {}", pending.back()->version, commit.error()));
  for (const Migration* m : pending) log::info(kTarget, "マイグレーション v{:03} を適用しました", m->version);
  return {};
}

TextResult<void> run_migrations(Connection& conn) { return run_migrations(conn, migrations()); }

}  // namespace orevani::db
