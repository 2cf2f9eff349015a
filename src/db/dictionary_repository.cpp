#include "db/dictionary_repository.h"

#include <utility>

#include "core/ids.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/row_reader.h"

namespace orevani::db {

namespace {

constexpr const char* kTarget = log_target::kDictionaryRepo;

// Too-long lines named one by one in the log; the rest are counted in one line. A file of
// thousands of long lines would otherwise write each of them whole into the log.
constexpr std::size_t kTooLongLogged = 5;

// Splits at line feeds; a carriage return right before one goes with it; no empty line after a
// final line feed.
void split_plain_lines(std::string_view text, std::vector<std::string_view>& out) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// Splits the text after the header into records: like lines, except that a line feed inside a
// double-quoted field belongs to the field. A quote left open to the end is no quote at all:
// the rest is split into plain lines. Records are views into `body` (an import can be tens of
// megabytes; a copy of it would double the memory it takes).
std::vector<std::string_view> split_records(std::string_view body) {
  std::vector<std::string_view> out;
  std::size_t field_start = 0;  // within the current record
  std::size_t record_start = 0;
  bool in_quote = false;
  const auto record = [&](std::size_t end) { return body.substr(record_start, end - record_start); };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_quote) {
      if (c == '"') {
        if (i + 1 < body.size() && body[i + 1] == '"') ++i;
        else in_quote = false;
      }
      continue;
    }
    if (c == '\n') {
      std::string_view r = record(i);
      if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
      out.push_back(r);
      field_start = 0;
      record_start = i + 1;
      continue;
    }
    if (c == ',') field_start = i + 1 - record_start;
    else if (c == '"' && trim(record(i).substr(field_start)).empty())
      in_quote = true;
  }
  if (in_quote) split_plain_lines(body.substr(record_start), out);
  else if (record_start < body.size()) out.push_back(record(body.size()));
  return out;
}

// Reads a quoted field starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> read_quoted(std::string_view text, std::size_t& pos) {
  std::string out;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      pos = i + 1;
      return out;
    }
  }
  return std::nullopt;
}

// The display part: unquoted when it is exactly one well-formed quoted field, else as it stands.
std::string display_field(std::string_view rest) {
  const std::string_view t = trim(rest);
  if (!t.empty() && t.front() == '"') {
    std::size_t pos = 0;
    if (auto q = read_quoted(t, pos); q && trim(t.substr(pos)).empty()) return *q;
  }
  return std::string(t);
}

// Reading and display of a trimmed record, or nullopt when it has no comma. Quoted fields are
// unquoted; a record whose quoting is not well formed is split at its first comma as it stands.
std::optional<std::pair<std::string, std::string>> split_fields(std::string_view line) {
  if (!line.empty() && line.front() == '"') {
    std::size_t pos = 0;
    if (auto reading = read_quoted(line, pos)) {
      const std::string_view rest = trim_start(line.substr(pos));
      if (rest.empty()) return std::nullopt;
      if (rest.front() == ',') return std::pair{std::move(*reading), display_field(rest.substr(1))};
    }
  }
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(trim(line.substr(0, comma))), display_field(line.substr(comma + 1))};
}

}  // namespace

TextResult<std::vector<UserDictionaryEntry>> load_dictionary_entries(Connection& conn) {
  auto stmt = conn.prepare("SELECT id, reading, display, created_at FROM user_dictionary ORDER BY created_at ASC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<UserDictionaryEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    UserDictionaryEntry e;
    std::string* fields[] = {&e.id, &e.reading, &e.display, &e.created_at};
    const char* names[] = {"id", "reading", "display", "created_at"};
    for (int i = 0; i < 4; ++i) {
      auto v = column_text(*stmt, i, names[i]);
      if (!v) return std::unexpected(v.error());
      *fields[i] = std::move(*v);
    }
    out.push_back(std::move(e));
  }
}

TextResult<UserDictionaryEntry> insert_dictionary_entry(Connection& conn, std::string_view reading,
                                                        std::string_view display) {
  UserDictionaryEntry e{new_record_id(), std::string(reading), std::string(display), current_timestamp()};
  auto stmt = conn.prepare("INSERT INTO user_dictionary (id, reading, display, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, e.id).bind(2, e.reading).bind(3, e.display).bind(4, e.created_at);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return e;
}

TextResult<void> delete_dictionary_entry(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("DELETE FROM user_dictionary WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

TextResult<void> clear_dictionary(Connection& conn) { return conn.exec("DELETE FROM user_dictionary"); }

std::string csv_quote_field(std::string_view field) {
  if (field.find_first_of(",\n\"") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string dictionary_csv_text(const std::vector<UserDictionaryEntry>& entries) {
  std::string out = "\xEF\xBB\xBFreading,display\n";
  for (const auto& e : entries) {
    out += csv_quote_field(e.reading);
    out += ',';
    out += csv_quote_field(e.display);
    out += '\n';
  }
  return out;
}

std::optional<ImportMode> parse_import_mode(std::string_view mode) {
  if (mode == "skip") return ImportMode::Skip;
  if (mode == "overwrite") return ImportMode::Overwrite;
  return std::nullopt;
}

std::vector<ImportPair> parse_dictionary_csv(std::string_view csv) {
  std::vector<ImportPair> out;
  const auto header_end = csv.find('\n');
  if (header_end == std::string_view::npos) return out;
  std::size_t counted = 0;
  std::size_t too_long = 0;
  for (const auto& record : split_records(csv.substr(header_end + 1))) {
    const std::string_view line = trim(record);
    if (line.empty()) continue;
    if (++counted > kImportLineLimit) {
      log::warn(kTarget, "インポート上限(10000行)を超えたため、残りの行をスキップします");
      break;
    }
    auto fields = split_fields(line);
    if (!fields) continue;
    auto& [reading, display] = *fields;
    if (reading.empty() || display.empty()) continue;
    if (char_count(reading) > kFieldCharLimit || char_count(display) > kFieldCharLimit) {
      if (++too_long <= kTooLongLogged)
        log::warn(kTarget, "フィールドが256文字を超えるためスキップ: {}", echo_value(reading));
      continue;
    }
    out.push_back(ImportPair{std::move(reading), std::move(display)});
  }
  if (too_long > kTooLongLogged)
    log::warn(kTarget, "フィールドが256文字を超えるため、ほかに{}行をスキップしました", too_long - kTooLongLogged);
  return out;
}

TextResult<std::vector<UserDictionaryEntry>> import_dictionary_pairs(Connection& conn,
                                                                     const std::vector<ImportPair>& pairs,
                                                                     ImportMode mode) {
  if (pairs.empty()) return std::vector<UserDictionaryEntry>{};
  // Ids and times are made before the savepoint so the lock is held only for the writes.
  std::vector<UserDictionaryEntry> entries;
  entries.reserve(pairs.size());
  for (const auto& p : pairs) entries.push_back(UserDictionaryEntry{new_record_id(), p.reading, p.display, current_timestamp()});

  // The rows go into a temporary table and the dictionary changes in a few statements over it, so
  // the lock is held for one pass over the rows rather than one look-up per row. The outcome is
  // that of taking the rows one by one: "skip" keeps the first row of a reading the dictionary
  // lacks; "overwrite" removes every stored entry of the file's readings and keeps the last row
  // of each reading, while every row counts as inserted (an earlier one was replaced by a later).
  return with_savepoint(conn, "dictionary_import", [&]() -> TextResult<std::vector<UserDictionaryEntry>> {
    if (auto r = conn.exec("CREATE TEMP TABLE IF NOT EXISTS dictionary_import_rows ("
                           "pos INTEGER PRIMARY KEY, id TEXT NOT NULL, reading TEXT NOT NULL, display TEXT NOT NULL, "
                           "created_at TEXT NOT NULL, keep INTEGER NOT NULL DEFAULT 1)");
        !r)
      return std::unexpected(r.error());
    {
      auto fill = conn.prepare(
          "INSERT INTO dictionary_import_rows (pos, id, reading, display, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!fill) return std::unexpected(fill.error());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        (void)fill->reset();
        fill->bind(1, static_cast<std::int64_t>(i)).bind(2, e.id).bind(3, e.reading).bind(4, e.display).bind(5, e.created_at);
        if (auto r = fill->run(); !r) return std::unexpected(r.error());
      }
    }
    const char* const decide =
        mode == ImportMode::Skip
            ? "UPDATE dictionary_import_rows SET keep = 0 WHERE "
              "EXISTS (SELECT 1 FROM user_dictionary d WHERE d.reading = dictionary_import_rows.reading) "
              "OR pos NOT IN (SELECT MIN(pos) FROM dictionary_import_rows GROUP BY reading);"
            : "UPDATE dictionary_import_rows SET keep = 0 WHERE "
              "pos NOT IN (SELECT MAX(pos) FROM dictionary_import_rows GROUP BY reading);"
              "DELETE FROM user_dictionary WHERE reading IN (SELECT reading FROM dictionary_import_rows);";
    if (auto r = conn.exec(decide); !r) return std::unexpected(r.error());

    std::vector<bool> skipped(entries.size(), false);
    if (mode == ImportMode::Skip) {
      auto dropped = conn.prepare("SELECT pos FROM dictionary_import_rows WHERE keep = 0 ORDER BY pos");
      if (!dropped) return std::unexpected(dropped.error());
      for (;;) {
        auto row = dropped->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const auto pos = static_cast<std::size_t>(dropped->integer(0));
        skipped[pos] = true;
        log::debug(kTarget, "既存エントリをスキップ: {}", entries[pos].reading);
      }
    }
    if (auto r = conn.exec("INSERT INTO user_dictionary (id, reading, display, created_at) "
                           "SELECT id, reading, display, created_at FROM dictionary_import_rows WHERE keep ORDER BY pos;"
                           "DELETE FROM dictionary_import_rows;");
        !r)
      return std::unexpected(r.error());

    std::vector<UserDictionaryEntry> inserted;
    inserted.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (!skipped[i]) inserted.push_back(std::move(entries[i]));
    return inserted;
  });
}

TextResult<std::vector<UserDictionaryEntry>> import_dictionary_csv(Connection& conn, std::string_view csv,
                                                                   ImportMode mode) {
  return import_dictionary_pairs(conn, parse_dictionary_csv(csv), mode);
}

}  // namespace orevani::db
