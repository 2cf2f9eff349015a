#include "db/database.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::db {

class Database::Slot {
 public:
  Slot(Connection conn, std::shared_ptr<Clock> clock) : conn_(std::move(conn)), clock_(std::move(clock)) {}

  void lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    for (int periods = 1; !clock_->wait_for(lock, cv_, kLockWaitReport, [&] { return serving_ == ticket; });
         ++periods)
      log::error(log_target::kDb, "データベースのロック待ちが{}秒を超えています（先行する処理が終わっていません）",
                 std::chrono::duration_cast<std::chrono::seconds>(kLockWaitReport).count() * periods);
  }

  void unlock() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
    }
    cv_.notify_all();
  }

  Connection& conn() { return conn_; }

 private:
  Connection conn_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

Database::Database(Connection conn, std::shared_ptr<Clock> clock)
    : writer_(std::make_unique<Slot>(std::move(conn), std::move(clock))) {}

Database::Database(Connection conn, Connection reader, std::shared_ptr<Clock> clock)
    : writer_(std::make_unique<Slot>(std::move(conn), clock)),
      reader_(std::make_unique<Slot>(std::move(reader), clock)) {}

Database::~Database() = default;

Database::Guard::~Guard() {
  if (slot_) slot_->unlock();
}

Connection& Database::Guard::conn() const { return slot_->conn(); }

Database::Guard Database::lock() {
  writer_->lock();
  return Guard(writer_.get());
}

Database::Guard Database::read() {
  Slot* slot = reader_ ? reader_.get() : writer_.get();
  slot->lock();
  return Guard(slot);
}

namespace {

// The text in the first column of the first row `sql` answers; empty when there is no row.
TextResult<std::string> text_answer(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->text(0) : std::string();
}

TextResult<std::vector<std::string>> run_quick_check(Connection& conn) {
  std::vector<std::string> problems;
  auto stmt = conn.prepare("PRAGMA quick_check;");
  if (!stmt) {
    if (conn.last_error_is_corruption()) return std::vector<std::string>{stmt.error()};
    return std::unexpected(stmt.error());
  }
  while (true) {
    auto row = stmt->step();
    if (!row) {
      // A page too broken for the check to walk past ends it with the library's own complaint.
      if (!conn.last_error_is_corruption()) return std::unexpected(row.error());
      problems.push_back(row.error());
      break;
    }
    if (!*row) break;
    const std::string text = stmt->text(0);
    if (text == "ok") continue;
    // The library may put several findings into one row, under a header naming the schema.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = std::string_view(text).substr(start, end - start);
      if (!line.empty() && !line.starts_with("*** in database ")) problems.emplace_back(line);
      start = end + 1;
    }
  }
  return problems;
}

}  // namespace

TextResult<Connection> open_database(const TextResult<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::unexpected("app_data_dirの取得に失敗: " + data_dir.error());
  const auto path = *data_dir / kDatabaseFileName;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("データベースディレクトリの作成に失敗: " + ec.message());

  auto conn = Connection::open(path.string());
  if (!conn) return std::unexpected("データベースのオープンに失敗: " + conn.error());
  // Nothing is written before the migrations have shown the file to be ours: the switch to WAL
  // changes the file's header, so it comes last. Reading the mode first still stops a file that
  // is no database at all at this step.
  auto mode = text_answer(*conn, "PRAGMA journal_mode;");
  if (!mode) return std::unexpected("WALモードの設定に失敗: " + mode.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected("外部キー制約の設定に失敗: " + r.error());

  log::info(log_target::kDb, "データベースを初期化しました: {}", path.string());

  if (auto r = run_migrations(*conn); !r) return std::unexpected("マイグレーション実行に失敗: " + r.error());
  if (*mode != "wal") {
    // SQLite answers with the mode it keeps: where the log's index cannot be in shared memory (a
    // VFS or file system without it) that is the old one, and the file stays in the rollback journal.
    auto kept = text_answer(*conn, "PRAGMA journal_mode = WAL;");
    if (!kept) return std::unexpected("WALモードの設定に失敗: " + kept.error());
    if (*kept != "wal")
      log::warn(log_target::kDb, "WALモードに切り替えられません（ジャーナルモードは {} のまま）: {}", *kept, path.string());
  }
  // The import looks readings up one by one; without an index each look-up scans the table.
  // An index stores no data of its own, so the schema version stays as it is.
  if (auto r = conn->exec("CREATE INDEX IF NOT EXISTS idx_user_dictionary_reading ON user_dictionary(reading);"); !r)
    log::warn(log_target::kDb, "辞書インデックスの作成に失敗: {}", r.error());
  return std::move(*conn);
}

TextResult<Connection> open_reader(const std::filesystem::path& data_dir) {
  auto conn = Connection::open((data_dir / kDatabaseFileName).string());
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r) return std::unexpected(r.error());
  return conn;
}

TextResult<std::vector<std::string>> quick_check(const std::filesystem::path& data_dir) {
  auto conn = Connection::open_read_only((data_dir / kDatabaseFileName).string());
  if (!conn) return std::unexpected(conn.error());
  return run_quick_check(*conn);
}

TextResult<std::vector<std::string>> quick_check(Database& database, const std::filesystem::path& data_dir) {
  {
    auto guard = database.lock();
    auto mode = text_answer(guard.conn(), "PRAGMA journal_mode;");
    if (!mode) return std::unexpected(mode.error());
    if (*mode != "wal") return run_quick_check(guard.conn());
  }
  return quick_check(data_dir);
}

}  // namespace orevani::db
