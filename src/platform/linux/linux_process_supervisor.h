#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/process_supervisor.h"

namespace orevani::platform {

// fork/exec through posix_spawn, pidfds for signals (a pid that was reused is never hit); an ended
// child is reaped when it is next asked about (has_exited), so no thread waits on it.
class LinuxProcessSupervisor final : public ProcessSupervisor {
 public:
  LinuxProcessSupervisor();
  ~LinuxProcessSupervisor() override;

  TextResult<Pid> spawn(const ChildCommand& command) override;
  std::vector<Pid> find_by_executable(const std::filesystem::path& program) override;
  bool signal(Pid pid, StopSignal s) override;
  bool has_exited(Pid pid) override;
  void release(Pid pid) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orevani::platform
