#include "db/history_repository.h"

#include <vector>

#include "db/row_reader.h"

namespace orevani::db {

namespace {

constexpr std::string_view kColumns =
    "SELECT id, original_text, translated_text, output_text, transcription_language, output_language, "
    "transcription_mode, transcription_model, duration_ms, created_at ";
constexpr std::string_view kMatch =
    "WHERE original_text LIKE ?1 ESCAPE '\\' OR translated_text LIKE ?1 ESCAPE '\\' OR output_text LIKE ?1 "
    "ESCAPE '\\' ";

TextResult<HistoryEntry> read_entry(const Statement& s) {
  HistoryEntry e;
  auto id = column_text(s, 0, "id");
  if (!id) return std::unexpected(id.error());
  e.id = *id;
  auto original = column_text(s, 1, "original_text");
  if (!original) return std::unexpected(original.error());
  e.original_text = *original;
  auto translated = column_optional_text(s, 2, "translated_text");
  if (!translated) return std::unexpected(translated.error());
  e.translated_text = std::move(*translated);
  auto output = column_text(s, 3, "output_text");
  if (!output) return std::unexpected(output.error());
  e.output_text = *output;
  auto lang = column_text(s, 4, "transcription_language");
  if (!lang) return std::unexpected(lang.error());
  e.transcription_language = *lang;
  auto out_lang = column_optional_text(s, 5, "output_language");
  if (!out_lang) return std::unexpected(out_lang.error());
  e.output_language = std::move(*out_lang);
  auto mode = column_text(s, 6, "transcription_mode");
  if (!mode) return std::unexpected(mode.error());
  e.transcription_mode = *mode;
  auto model = column_text(s, 7, "transcription_model");
  if (!model) return std::unexpected(model.error());
  e.transcription_model = *model;
  auto duration = column_u64(s, 8, "duration_ms");
  if (!duration) return std::unexpected(duration.error());
  e.duration_ms = *duration;
  auto created = column_text(s, 9, "created_at");
  if (!created) return std::unexpected(created.error());
  e.created_at = *created;
  return e;
}

TextResult<std::vector<HistoryEntry>> read_entries(Statement& s) {
  std::vector<HistoryEntry> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto e = read_entry(s);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
}

}  // namespace

std::string escape_like_pattern(std::string_view query) {
  std::string out = "%";
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

TextResult<HistoryPage> load_history_page(Connection& conn, std::uint64_t offset, std::uint64_t limit) {
  auto count = conn.query_int("SELECT COUNT(*) FROM history");
  if (!count) return std::unexpected(count.error());
  auto stmt = conn.prepare(std::string(kColumns) + "FROM history ORDER BY created_at DESC LIMIT ?1 OFFSET ?2");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, clamp_to_i64(limit)).bind(2, clamp_to_i64(offset));
  auto entries = read_entries(*stmt);
  if (!entries) return std::unexpected(entries.error());
  return HistoryPage{std::move(*entries), static_cast<std::uint64_t>(*count)};
}

TextResult<HistoryPage> search_history_page(Connection& conn, std::string_view pattern, std::uint64_t offset,
                                            std::uint64_t limit) {
  auto count_stmt = conn.prepare(std::string("SELECT COUNT(*) FROM history ") + std::string(kMatch));
  if (!count_stmt) return std::unexpected(count_stmt.error());
  count_stmt->bind(1, pattern);
  auto has_row = count_stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  const std::int64_t total = *has_row ? count_stmt->integer(0) : 0;

  auto stmt = conn.prepare(std::string(kColumns) + "FROM history " + std::string(kMatch) +
                           "ORDER BY created_at DESC LIMIT ?2 OFFSET ?3");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, pattern).bind(2, clamp_to_i64(limit)).bind(3, clamp_to_i64(offset));
  auto entries = read_entries(*stmt);
  if (!entries) return std::unexpected(entries.error());
  return HistoryPage{std::move(*entries), static_cast<std::uint64_t>(total)};
}

TextResult<void> insert_history_entry(Connection& conn, const HistoryEntry& e) {
  auto stmt = conn.prepare(
      "INSERT INTO history (id, original_text, translated_text, output_text, transcription_language, "
      "output_language, transcription_mode, transcription_model, duration_ms, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, e.id)
      .bind(2, e.original_text)
      .bind_optional(3, e.translated_text)
      .bind(4, e.output_text)
      .bind(5, e.transcription_language)
      .bind_optional(6, e.output_language)
      .bind(7, e.transcription_mode)
      .bind(8, e.transcription_model)
      .bind(9, clamp_to_i64(e.duration_ms))
      .bind(10, e.created_at);
  return stmt->run();
}

TextResult<void> delete_history_entry(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("DELETE FROM history WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

}  // namespace orevani::db
