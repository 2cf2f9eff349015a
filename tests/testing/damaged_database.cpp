#include "testing/damaged_database.h"

#include <fstream>
#include <string>

#include "db/sqlite.h"

namespace orevani::test {

bool damage_history_table(const std::filesystem::path& db, int rows) {
  std::int64_t root = 0, page_size = 0;
  {
    auto conn = db::Connection::open(db.string());
    if (!conn) return false;
    auto insert = conn->prepare(
        "INSERT INTO history VALUES (printf('h%05d', ?1), ?2, NULL, ?2, 'ja', NULL, 'online', 'm', 1, "
        "'2026-01-01T00:00:00Z')");
    if (!insert) return false;
    const std::string text(400, 'x');
    for (int i = 0; i < rows; ++i) {
      insert->reset();
      if (!insert->bind(1, i).bind(2, text).run()) return false;
    }
    auto r = conn->query_int("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'history'");
    auto p = conn->query_int("PRAGMA page_size;");
    // Everything into the main file, so the junk below is not covered by a newer copy in the log.
    if (!r || !p || !conn->exec("PRAGMA wal_checkpoint(TRUNCATE);")) return false;
    root = *r;
    page_size = *p;
  }
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  if (!f || root < 2) return false;
  f.seekp((root - 1) * page_size);
  const std::string junk(static_cast<std::size_t>(page_size), '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return static_cast<bool>(f.flush());
}

}  // namespace orevani::test
