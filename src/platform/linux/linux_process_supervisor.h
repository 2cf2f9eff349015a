#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "core/service_thread.h"
#include "platform/process_supervisor.h"

namespace orevani::platform {

// pidfds for signals (a pid that was reused is never hit); an ended child is reaped when it is
// next asked about (has_exited), so no thread waits on it. Every child is started on one thread of
// the supervisor's own ("process-spawn", from the first start until the supervisor is destroyed)
// and gets SIGTERM when that thread ends: the system ties a parent-death signal to the thread
// that started the child, not to the process, and the pools let their idle workers go. So a child
// ends with the application, a crash included, and never with the worker that asked for it.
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
  std::mutex spawner_start_;
  ServiceThread spawner_;
};

}  // namespace orevani::platform
