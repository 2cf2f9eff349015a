#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace orevani::db {

// One schema step. `down` exists for completeness; nothing downgrades.
struct Migration {
  std::uint32_t version;
  std::string_view description;
  std::function<TextResult<void>(Connection&)> up;
  std::function<TextResult<void>(Connection&)> down;
};

std::span<const Migration> migrations();

// Runs `list` (ascending versions) from the stored user_version on, all pending steps in one
// transaction; exposed so tests can inject a failing step.
TextResult<void> run_migrations(Connection& conn, std::span<const Migration> list);

// The built-in default categories document.
std::string_view default_categories_json();

}  // namespace orevani::db
