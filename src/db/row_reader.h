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

// Column readers that fail with a conversion text where the stored value does not fit the field.
inline TextResult<std::string> column_text(const Statement& s, int col, std::string_view name) {
  if (s.is_null(col)) return std::unexpected(fmt::format("Invalid column type Null at index: {}, name: {}", col, name));
  return s.text(col);
}

inline TextResult<std::int32_t> column_i32(const Statement& s, int col, std::string_view name) {
  if (s.is_null(col)) return std::unexpected(fmt::format("Invalid column type Null at index: {}, name: {}", col, name));
  const std::int64_t v = s.integer(col);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(fmt::format("Integer {} is out of range at index {}", v, col));
  return static_cast<std::int32_t>(v);
}

inline TextResult<std::uint64_t> column_u64(const Statement& s, int col, std::string_view name) {
  if (s.is_null(col)) return std::unexpected(fmt::format("Invalid column type Null at index: {}, name: {}", col, name));
  const std::int64_t v = s.integer(col);
  if (v < 0) return std::unexpected(fmt::format("Integer {} is out of range at index {}", v, col));
  return static_cast<std::uint64_t>(v);
}

}  // namespace orevani::db
