#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "db/sqlite.h"

namespace orevani::db {

// The process's SQLite connection for writes behind a first-come-first-served lock, and
// optionally a second connection for reads with a lock of its own: in WAL mode a reader sees the
// last committed state while a long write (an import) runs, so a screen's reads do not wait for
// it. Each operation holds a lock only for its own statements.
class Database {
  class Slot;

 public:
  explicit Database(Connection conn, std::shared_ptr<Clock> clock = real_clock());
  Database(Connection conn, Connection reader, std::shared_ptr<Clock> clock = real_clock());
  ~Database();

  class Guard {
   public:
    Guard(Guard&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    Connection& conn() const;
    Connection* operator->() const { return &conn(); }

   private:
    friend class Database;
    explicit Guard(Slot* slot) : slot_(slot) {}
    Slot* slot_;
  };

  // The writing connection. Waits its turn; waiters are served in arrival order. A caller cannot
  // go on without the connection, so a long wait is not abandoned: it is logged every
  // kLockWaitReport.
  Guard lock();

  // The reading connection when there is one, else the writing one. For statements that only
  // read: what they see is the last committed state.
  Guard read();

 private:
  std::unique_ptr<Slot> writer_;
  std::unique_ptr<Slot> reader_;
};

inline constexpr Clock::Duration kLockWaitReport = std::chrono::seconds(30);

inline constexpr const char* kDatabaseFileName = "Orevani.db";

// Opens, configures (WAL, foreign keys) and migrates the database in `data_dir`.
// The error is the text that ends the start; a file refused that way is left as it was.
TextResult<Connection> open_database(const TextResult<std::filesystem::path>& data_dir);

// A second connection to the database that open_database made in `data_dir`, for reads.
TextResult<Connection> open_reader(const std::filesystem::path& data_dir);

// What `PRAGMA quick_check` finds in the database that open_database made in `data_dir`, read
// through a connection of its own (so neither lock is held while it runs): nothing when the file is
// sound, else SQLite's descriptions of the damage. The error is a check that could not run, which
// says nothing about the file.
TextResult<std::vector<std::string>> quick_check(const std::filesystem::path& data_dir);

// The same check of the application's `database` (opened from `data_dir`). In WAL mode it reads
// through a connection of its own as above. Without WAL a reader's lock holds up a commit, which
// gives up after the busy timeout: there the check takes the writing connection for its run, so
// writes wait their turn behind it instead.
TextResult<std::vector<std::string>> quick_check(Database& database, const std::filesystem::path& data_dir);

// Brings the schema to the newest version; the error text names the failing step, and nothing
// of the run stays.
TextResult<void> run_migrations(Connection& conn);

inline constexpr std::uint32_t kSchemaVersion = 4;

}  // namespace orevani::db
