#include "db/database.h"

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

TextResult<Connection> open_database(const TextResult<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::unexpected("app_data_dirの取得に失敗: " + data_dir.error());
  const auto path = *data_dir / kDatabaseFileName;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("データベースディレクトリの作成に失敗: " + ec.message());

  auto conn = Connection::open(path.string());
  if (!conn) return std::unexpected("データベースのオープンに失敗: " + conn.error());
  {
    // journal_mode answers a row; read it so a refusal (the old mode coming back) is seen.
    auto stmt = conn->prepare("PRAGMA journal_mode = WAL;");
    if (!stmt) return std::unexpected("WALモードの設定に失敗: " + stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected("WALモードの設定に失敗: " + row.error());
  }
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected("外部キー制約の設定に失敗: " + r.error());

  log::info(log_target::kDb, "データベースを初期化しました: {}", path.string());

  if (auto r = run_migrations(*conn); !r) return std::unexpected("マイグレーション実行に失敗: " + r.error());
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

}  // namespace orevani::db
