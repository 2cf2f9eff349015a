#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

enum class StopSignal { Terminate, Kill };

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;                            // after the program itself
  std::vector<std::pair<std::string, std::string>> env;     // set on top of the inherited environment
};

// The processes the application starts and stops. Only two kinds of process are ever signalled:
// a child this object started, and a process of our own user whose executable resolves exactly to
// a given program (a leftover of an earlier run). Nothing is matched by its command line.
class ProcessSupervisor {
 public:
  using Pid = int;
  virtual ~ProcessSupervisor() = default;

  // Starts a child with stdin from /dev/null and its output discarded; it is reaped as soon as it ends.
  virtual TextResult<Pid> spawn(const ChildCommand& command) = 0;
  // Processes of our user whose executable is exactly `program` (symbolic links resolved).
  virtual std::vector<Pid> find_by_executable(const std::filesystem::path& program) = 0;
  // Signals a child of ours or a process find_by_executable returned; false when it is gone or unknown.
  virtual bool signal(Pid pid, StopSignal s) = 0;
  // True once the process has ended (a child of ours: ended and reaped); also true for an unknown pid.
  virtual bool has_exited(Pid pid) = 0;
  // Drops what is kept about an ended process or a stray.
  virtual void release(Pid pid) = 0;
};

}  // namespace orevani::platform
