#include "db/format_category_repository.h"

#include <limits>

#include "core/ids.h"
#include "db/row_reader.h"

namespace orevani::db {

namespace {

TextResult<FormatCategory> read_category(const Statement& s) {
  FormatCategory c;
  auto id = column_text(s, 0, "id");
  if (!id) return std::unexpected(id.error());
  c.id = std::move(*id);
  auto name = column_text(s, 1, "name");
  if (!name) return std::unexpected(name.error());
  c.name = std::move(*name);
  auto enabled = column_i32(s, 2, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  c.enabled = *enabled != 0;
  auto patterns = column_text(s, 3, "process_patterns");
  if (!patterns) return std::unexpected(patterns.error());
  c.process_patterns = string_list_from_text(*patterns);
  auto keywords = column_text(s, 4, "browser_keywords");
  if (!keywords) return std::unexpected(keywords.error());
  c.browser_keywords = string_list_from_text(*keywords);
  auto prompt = column_text(s, 5, "format_prompt");
  if (!prompt) return std::unexpected(prompt.error());
  c.format_prompt = std::move(*prompt);
  auto overrides = column_optional_text(s, 6, "overrides");
  if (!overrides) return std::unexpected(overrides.error());
  c.overrides = overrides_from_text(*overrides);
  auto order = column_i32(s, 7, "sort_order");
  if (!order) return std::unexpected(order.error());
  c.sort_order = *order;
  auto created = column_text(s, 8, "created_at");
  if (!created) return std::unexpected(created.error());
  c.created_at = std::move(*created);
  return c;
}

// The highest sort order plus one; any failure of the query counts as an empty table.
std::int32_t next_sort_order(Connection& conn) {
  auto stmt = conn.prepare("SELECT COALESCE(MAX(sort_order), 0) FROM format_categories");
  if (!stmt) return 1;
  auto row = stmt->step();
  if (!row || !*row) return 1;
  auto max = column_i32(*stmt, 0, "max");
  if (!max || *max == std::numeric_limits<std::int32_t>::max()) return 1;
  return *max + 1;
}

}  // namespace

TextResult<std::vector<FormatCategory>> load_format_categories(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT id, name, enabled, process_patterns, browser_keywords, format_prompt, overrides, sort_order, "
      "created_at FROM format_categories ORDER BY sort_order ASC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<FormatCategory> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto c = read_category(*stmt);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
}

TextResult<FormatCategory> insert_format_category(Connection& conn, std::string_view name,
                                                  const std::vector<std::string>& process_patterns,
                                                  const std::vector<std::string>& browser_keywords,
                                                  std::string_view format_prompt) {
  FormatCategory c;
  c.id = new_record_id();
  c.created_at = current_timestamp();
  c.sort_order = next_sort_order(conn);
  c.name = std::string(name);
  c.enabled = true;
  c.process_patterns = process_patterns;
  c.browser_keywords = browser_keywords;
  c.format_prompt = std::string(format_prompt);
  auto stmt = conn.prepare(
      "INSERT INTO format_categories (id, name, enabled, process_patterns, browser_keywords, format_prompt, "
      "overrides, sort_order, created_at) VALUES (?1, ?2, 1, ?3, ?4, ?5, NULL, ?6, ?7)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, c.id)
      .bind(2, c.name)
      .bind(3, string_list_text(c.process_patterns))
      .bind(4, string_list_text(c.browser_keywords))
      .bind(5, c.format_prompt)
      .bind(6, c.sort_order)
      .bind(7, c.created_at);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return c;
}

TextResult<void> update_format_category(Connection& conn, const FormatCategory& c) {
  auto stmt = conn.prepare(
      "UPDATE format_categories SET name = ?2, enabled = ?3, process_patterns = ?4, browser_keywords = ?5, "
      "format_prompt = ?6, overrides = ?7 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  std::optional<std::string> overrides;
  if (c.overrides) overrides = json_text(to_json(*c.overrides));
  stmt->bind(1, c.id)
      .bind(2, c.name)
      .bind(3, c.enabled ? 1 : 0)
      .bind(4, string_list_text(c.process_patterns))
      .bind(5, string_list_text(c.browser_keywords))
      .bind(6, c.format_prompt)
      .bind_optional(7, overrides);
  return stmt->run();
}

TextResult<void> delete_format_category(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("DELETE FROM format_categories WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

TextResult<void> reorder_format_categories(Connection& conn, const std::vector<std::string>& ordered_ids) {
  std::int32_t position = 0;
  for (const auto& id : ordered_ids) {
    if (position == std::numeric_limits<std::int32_t>::max())
      return std::unexpected(std::string("too many categories to order"));
    ++position;
    auto stmt = conn.prepare("UPDATE format_categories SET sort_order = ?2 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, position);
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

}  // namespace orevani::db
