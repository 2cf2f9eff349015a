#include "db/sqlite.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include <sqlite3.h>

namespace orevani::db {

namespace {

unsigned char fold_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Bytes of the UTF-8 character that starts with `lead` (a stray byte counts as one).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// LIKE over the whole of both texts, embedded NULs included: "%" any run, "_" one character, the
// escape byte makes the next character literal, ASCII letters compare without case.
bool like_match(std::string_view pat, std::string_view str, int escape) {
  std::size_t p = 0, s = 0;
  std::size_t star_p = std::string_view::npos, star_s = 0;
  while (s < str.size()) {
    if (p < pat.size()) {
      const auto pc = static_cast<unsigned char>(pat[p]);
      if (static_cast<int>(pc) != escape && pc == '%') {
        star_p = ++p;
        star_s = s;
        continue;
      }
      if (static_cast<int>(pc) != escape && pc == '_') {
        s = std::min(str.size(), s + utf8_length(static_cast<unsigned char>(str[s])));
        ++p;
        continue;
      }
      std::size_t lp = p;
      if (static_cast<int>(pc) == escape && p + 1 < pat.size()) lp = p + 1;
      if (fold_ascii(static_cast<unsigned char>(pat[lp])) == fold_ascii(static_cast<unsigned char>(str[s]))) {
        p = lp + 1;
        ++s;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    star_s = std::min(str.size(), star_s + utf8_length(static_cast<unsigned char>(str[star_s])));
    s = star_s;
  }
  while (p < pat.size() && pat[p] == '%' && escape != '%') ++p;
  return p == pat.size();
}

std::string_view value_text(sqlite3_value* v) {
  const auto* p = sqlite3_value_text(v);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

// SQLite's own LIKE reads its operands as C strings and stops at the first NUL.
void like_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  int escape = -1;
  if (argc == 3) {
    const std::string_view e = value_text(argv[2]);
    if (e.size() != 1) return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
    escape = static_cast<unsigned char>(e[0]);
  }
  sqlite3_result_int(ctx, like_match(value_text(argv[0]), value_text(argv[1]), escape) ? 1 : 0);
}

}  // namespace

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    bind_error_ = std::move(o.bind_error_);
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK &&
      bind_error_.empty())
    bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

TextResult<bool> Statement::step() {
  if (!bind_error_.empty()) return std::unexpected(bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

TextResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

TextResult<void> Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.clear();
  return {};
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

namespace {
sqlite3* open_with(const std::string& path, int flags, std::string& error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close(db);
    return nullptr;
  }
  // Another process (a second instance, a backup tool) may hold the file briefly.
  sqlite3_busy_timeout(db, 5000);
  for (int argc : {2, 3})
    sqlite3_create_function_v2(db, "like", argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, like_function, nullptr,
                               nullptr, nullptr);
  return db;
}
}  // namespace

TextResult<Connection> Connection::open(const std::string& path) {
  std::string error;
  sqlite3* db = open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!db) return std::unexpected(error);
  return Connection(db);
}

TextResult<Connection> Connection::open_read_only(const std::string& path) {
  std::string error;
  sqlite3* db = open_with(path, SQLITE_OPEN_READONLY, error);
  if (!db) return std::unexpected(error);
  return Connection(db);
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

TextResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(error_message());
  return Statement(db_, stmt);
}

TextResult<void> Connection::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : error_message();
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

TextResult<std::int64_t> Connection::query_int(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return stmt->integer(0);
}

std::string Connection::error_message() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
bool Connection::last_error_is_corruption() const {
  if (!db_) return false;
  const int rc = sqlite3_errcode(db_);
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t clamp_to_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

}  // namespace orevani::db
