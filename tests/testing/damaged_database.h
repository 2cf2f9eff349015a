#pragma once

#include <filesystem>

namespace orevani::test {

// Fills `rows` history rows into the closed database file `db` (enough for the table to need pages
// of its own) and then overwrites the table's root page with junk, the way a torn write or a bad
// disk sector leaves it. The schema and every other table stay readable. False when it failed.
bool damage_history_table(const std::filesystem::path& db, int rows = 300);

}  // namespace orevani::test
