#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "db/database.h"
#include "services/settings_service.h"

namespace orevani::bench {

// A benchmark's own migrated database in `dir` with the given stored settings (key, JSON value);
// none, with the reason on stderr, when it cannot be opened or written.
inline std::unique_ptr<db::Database> open_bench_database(
    const std::filesystem::path& dir, std::initializer_list<std::pair<std::string_view, std::string_view>> stored) {
  auto conn = db::open_database(dir);
  if (!conn) {
    std::fprintf(stderr, "database: %s\n", conn.error().c_str());
    return nullptr;
  }
  auto database = std::make_unique<db::Database>(std::move(*conn));
  auto guard = database->lock();
  for (const auto& [key, value] : stored) {
    if (auto r = settings::save_setting(guard.conn(), key, value); !r) {
      std::fprintf(stderr, "setting %.*s: %s\n", static_cast<int>(key.size()), key.data(), r.error().c_str());
      return nullptr;
    }
  }
  return database;
}

}  // namespace orevani::bench
