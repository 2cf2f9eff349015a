#pragma once

#include "platform/exec.h"

namespace orevani::platform {

// execv: same environment, same process id.
class LinuxExec final : public Exec {
 public:
  std::string exec(const std::filesystem::path& program, const std::vector<std::string>& args) override;
};

}  // namespace orevani::platform
