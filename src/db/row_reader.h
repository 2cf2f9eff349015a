#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace orevani::db {

// Column readers that fail with a conversion text where the stored value does not fit the field:
// a text field takes only TEXT, an integer field only INTEGER (SQLite's dynamic typing would
// otherwise turn 'abc' into 0).

inline std::string_view column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: break;
  }
  return "Null";
}

inline std::string invalid_column_type(const Statement& s, int col, std::string_view name) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(s.column_type(col)), col, name);
}

inline TextResult<std::optional<std::string>> column_optional_text(const Statement& s, int col, std::string_view name) {
  if (s.is_null(col)) return std::optional<std::string>{};
  if (s.column_type(col) != ColumnType::Text) return std::unexpected(invalid_column_type(s, col, name));
  return std::optional<std::string>{s.text(col)};
}

inline TextResult<std::string> column_text(const Statement& s, int col, std::string_view name) {
  if (s.column_type(col) != ColumnType::Text) return std::unexpected(invalid_column_type(s, col, name));
  return s.text(col);
}

inline TextResult<std::int64_t> column_i64(const Statement& s, int col, std::string_view name) {
  if (s.column_type(col) != ColumnType::Integer) return std::unexpected(invalid_column_type(s, col, name));
  return s.integer(col);
}

inline TextResult<std::int32_t> column_i32(const Statement& s, int col, std::string_view name) {
  auto v = column_i64(s, col, name);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(fmt::format("Integer {} is out of range at index {}", *v, col));
  return static_cast<std::int32_t>(*v);
}

inline TextResult<std::uint64_t> column_u64(const Statement& s, int col, std::string_view name) {
  auto v = column_i64(s, col, name);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(fmt::format("Integer {} is out of range at index {}", *v, col));
  return static_cast<std::uint64_t>(*v);
}

}  // namespace orevani::db
