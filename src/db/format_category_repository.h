#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "models/format_category.h"

namespace orevani::db {

// Every category by sort order. The caller holds the database lock (so for all functions here).
TextResult<std::vector<FormatCategory>> load_format_categories(Connection& conn);
// A new enabled category without overrides, after the highest sort order.
TextResult<FormatCategory> insert_format_category(Connection& conn, std::string_view name,
                                                  const std::vector<std::string>& process_patterns,
                                                  const std::vector<std::string>& browser_keywords,
                                                  std::string_view format_prompt);
// Writes everything but the sort order and the creation time to the row with the record's id.
TextResult<void> update_format_category(Connection& conn, const FormatCategory& c);
TextResult<void> delete_format_category(Connection& conn, std::string_view id);
// Gives each listed id its position, counting from 1; stops at the first failing statement.
TextResult<void> reorder_format_categories(Connection& conn, const std::vector<std::string>& ordered_ids);

}  // namespace orevani::db
