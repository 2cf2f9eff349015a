#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/exec.h"

namespace orevani::test {

// Records the exec instead of doing it; answers `error` as the failure text.
class FakeExec final : public platform::Exec {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
  };
  std::string exec(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({program, args});
    return error;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string error = "exec is a fake";

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace orevani::test
