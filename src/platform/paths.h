#pragma once

#include <filesystem>

#include "core/app_error.h"

namespace orevani::platform {

inline constexpr const char* kAppIdentifier = "com.Orevani.app";

// Where the application keeps its data: $XDG_DATA_HOME/com.Orevani.app (default ~/.local/share/…).
class Paths {
 public:
  virtual ~Paths() = default;
  virtual TextResult<std::filesystem::path> data_dir() const;
  TextResult<std::filesystem::path> log_dir() const;
};

}  // namespace orevani::platform
