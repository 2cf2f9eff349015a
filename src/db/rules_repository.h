#pragma once

#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "models/rules.h"

namespace orevani::db {

// Every rule by sort order. The caller holds the database lock (so for all functions here).
TextResult<std::vector<PromptRule>> load_prompt_rules(Connection& conn);
// Appends a rule after the highest sort order (1 on an empty table).
TextResult<PromptRule> insert_prompt_rule(Connection& conn, std::string_view content);
TextResult<void> delete_prompt_rule(Connection& conn, std::string_view id);
TextResult<void> clear_prompt_rules(Connection& conn);

}  // namespace orevani::db
