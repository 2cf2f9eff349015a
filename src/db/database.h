#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/app_error.h"
#include "core/clock.h"
#include "db/sqlite.h"

namespace orevani::db {

// The single SQLite connection of the process behind a first-come-first-served lock.
// Each operation holds it only for its own statements.
class Database {
 public:
  explicit Database(Connection conn, std::shared_ptr<Clock> clock = real_clock())
      : conn_(std::move(conn)), clock_(std::move(clock)) {}

  class Guard {
   public:
    Guard(Guard&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (db_) db_->unlock();
    }
    Connection& conn() const { return db_->conn_; }
    Connection* operator->() const { return &db_->conn_; }

   private:
    friend class Database;
    explicit Guard(Database* db) : db_(db) {}
    Database* db_;
  };

  // Waits its turn; waiters are served in arrival order. A caller cannot go on without the
  // connection, so a long wait is not abandoned: it is logged every kLockWaitReport.
  Guard lock();

 private:
  void unlock();

  Connection conn_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

inline constexpr Clock::Duration kLockWaitReport = std::chrono::seconds(30);

inline constexpr const char* kDatabaseFileName = "Orevani.db";

// Opens, configures (WAL, foreign keys) and migrates the database in `data_dir`.
// The error is the text that ends the start.
TextResult<Connection> open_database(const TextResult<std::filesystem::path>& data_dir);

// Brings the schema to the newest version; the error text names the failing step.
TextResult<void> run_migrations(Connection& conn);

inline constexpr std::uint32_t kSchemaVersion = 4;

}  // namespace orevani::db
