#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "models/dictionary.h"

namespace orevani::db {

// Every entry in creation order. The caller holds the database lock (so for all functions here).
TextResult<std::vector<UserDictionaryEntry>> load_dictionary_entries(Connection& conn);
// Stores a new entry with a fresh id and the current time; the values are kept unchanged.
TextResult<UserDictionaryEntry> insert_dictionary_entry(Connection& conn, std::string_view reading,
                                                        std::string_view display);
TextResult<void> delete_dictionary_entry(Connection& conn, std::string_view id);
TextResult<void> clear_dictionary(Connection& conn);

// The field unchanged, or between double quotes (inner quotes doubled) when it holds a comma,
// a line feed or a double quote.
std::string csv_quote_field(std::string_view field);
// Byte-order mark, the header line, then one line per entry.
std::string dictionary_csv_text(const std::vector<UserDictionaryEntry>& entries);

enum class ImportMode { Skip, Overwrite };
std::optional<ImportMode> parse_import_mode(std::string_view mode);

inline constexpr std::size_t kImportLineLimit = 10000;
inline constexpr std::size_t kFieldCharLimit = 256;

struct ImportPair {
  std::string reading;
  std::string display;
};
// The pairs of the CSV text worth importing, in line order; reads no database, so it runs
// before the lock is taken.
std::vector<ImportPair> parse_dictionary_csv(std::string_view csv);
// Inserts the pairs, all or nothing.
TextResult<std::vector<UserDictionaryEntry>> import_dictionary_pairs(Connection& conn,
                                                                     const std::vector<ImportPair>& pairs,
                                                                     ImportMode mode);

// Reads the CSV text (the first line is the header and is never read) and inserts its pairs,
// all or nothing: a database failure part-way leaves the dictionary as it was.
// Answers the inserted entries in line order.
TextResult<std::vector<UserDictionaryEntry>> import_dictionary_csv(Connection& conn, std::string_view csv,
                                                                   ImportMode mode);

}  // namespace orevani::db
