#include "db/rules_repository.h"

#include "core/ids.h"
#include "db/row_reader.h"

namespace orevani::db {

TextResult<std::vector<PromptRule>> load_prompt_rules(Connection& conn) {
  auto stmt = conn.prepare("SELECT id, content, sort_order, created_at FROM prompt_rules ORDER BY sort_order ASC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<PromptRule> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto id = column_text(*stmt, 0, "id");
    if (!id) return std::unexpected(id.error());
    auto content = column_text(*stmt, 1, "content");
    if (!content) return std::unexpected(content.error());
    auto order = column_i32(*stmt, 2, "sort_order");
    if (!order) return std::unexpected(order.error());
    auto created = column_text(*stmt, 3, "created_at");
    if (!created) return std::unexpected(created.error());
    out.push_back(PromptRule{std::move(*id), std::move(*content), *order, std::move(*created)});
  }
}

TextResult<PromptRule> insert_prompt_rule(Connection& conn, std::string_view content) {
  PromptRule rule{new_record_id(), std::string(content), 0, current_timestamp()};
  auto max = conn.prepare("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM prompt_rules");
  if (!max) return std::unexpected(max.error());
  auto row = max->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  auto order = column_i32(*max, 0, "COALESCE(MAX(sort_order), 0) + 1");
  if (!order) return std::unexpected(order.error());
  rule.sort_order = *order;

  auto stmt = conn.prepare("INSERT INTO prompt_rules (id, content, sort_order, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, rule.id).bind(2, rule.content).bind(3, rule.sort_order).bind(4, rule.created_at);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return rule;
}

TextResult<void> delete_prompt_rule(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("DELETE FROM prompt_rules WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

TextResult<void> clear_prompt_rules(Connection& conn) { return conn.exec("DELETE FROM prompt_rules"); }

}  // namespace orevani::db
