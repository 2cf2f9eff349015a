#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orevani::db {

// The storage class of a value in a result row.
enum class ColumnType { Integer, Real, Text, Blob, Null };

// A thin RAII layer over the SQLite C API. Errors are the library's own message text.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind_null(int index);
  Statement& bind_optional(int index, const std::optional<std::string>& text);

  // Steps once: true when a row is available, false when done; the error text otherwise.
  TextResult<bool> step();
  // Steps until done.
  TextResult<void> run();
  TextResult<void> reset();

  bool is_null(int col) const;
  ColumnType column_type(int col) const;
  std::string text(int col) const;
  std::optional<std::string> optional_text(int col) const;
  std::int64_t integer(int col) const;

 private:
  std::string bind_error_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  static TextResult<Connection> open(const std::string& path);
  // An existing file, for reading only; nothing through it can change the file.
  static TextResult<Connection> open_read_only(const std::string& path);
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  TextResult<Statement> prepare(std::string_view sql);
  // Runs one or more statements without results.
  TextResult<void> exec(std::string_view sql);
  // A single integer from the first column of the first row.
  TextResult<std::int64_t> query_int(std::string_view sql);
  std::string error_message() const;
  // The last failure said the file's content is broken (a damaged page or not a database at all).
  bool last_error_is_corruption() const;
  bool in_transaction() const;
  std::int64_t changes() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Runs `body` (returning a TextResult) inside a savepoint named by the caller's literal: what it wrote
// stays only when it succeeds. Works whether or not a transaction is already open.
template <typename F>
auto with_savepoint(Connection& conn, std::string_view name, F&& body) -> decltype(body()) {
  const std::string n(name);
  if (auto r = conn.exec("SAVEPOINT " + n); !r) return std::unexpected(r.error());
  auto result = body();
  if (result) {
    auto released = conn.exec("RELEASE " + n);
    if (released) return result;
    (void)conn.exec("ROLLBACK TO " + n + "; RELEASE " + n);
    return std::unexpected(released.error());
  }
  (void)conn.exec("ROLLBACK TO " + n + "; RELEASE " + n);
  return result;
}

// SQLite binds signed 64-bit integers; larger unsigned values are clamped rather than wrapped.
std::int64_t clamp_to_i64(std::uint64_t v);

}  // namespace orevani::db
