#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orevani::platform {

// Replaces the running process with another program (the restart into an installed update).
class Exec {
 public:
  virtual ~Exec() = default;
  // Does not return when it works; otherwise answers why not. `args` includes the program name.
  virtual std::string exec(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

}  // namespace orevani::platform
