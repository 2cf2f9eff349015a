#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "models/history.h"

namespace orevani::db {

// Escapes LIKE's wildcards and the escape character itself, then encloses the text in "%".
std::string escape_like_pattern(std::string_view query);

// Newest first, with the size of the whole history. The caller holds the database lock.
TextResult<HistoryPage> load_history_page(Connection& conn, std::uint64_t offset, std::uint64_t limit);
// Substring search over the three texts, newest first, with the number of all matches.
TextResult<HistoryPage> search_history_page(Connection& conn, std::string_view pattern, std::uint64_t offset,
                                            std::uint64_t limit);
TextResult<void> insert_history_entry(Connection& conn, const HistoryEntry& e);
TextResult<void> delete_history_entry(Connection& conn, std::string_view id);

}  // namespace orevani::db
