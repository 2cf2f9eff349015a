#pragma once

#include <filesystem>
#include <utility>

#include "platform/paths.h"

namespace orevani::platform {

// Data in a fixed directory instead of the XDG one.
class FixedPaths final : public Paths {
 public:
  explicit FixedPaths(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TextResult<std::filesystem::path> data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace orevani::platform
