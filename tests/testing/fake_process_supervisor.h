#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/process_supervisor.h"

namespace orevani::test {

// Pretend processes: records what was started and signalled; a process ends on the first signal
// it does not ignore.
class FakeProcessSupervisor final : public platform::ProcessSupervisor {
 public:
  struct Signalled {
    Pid pid;
    platform::StopSignal signal;
    bool operator==(const Signalled&) const = default;
  };

  TextResult<Pid> spawn(const platform::ChildCommand& command) override {
    std::function<void(Pid)> hook;
    Pid pid;
    {
      std::lock_guard lock(mutex);
      if (!spawn_error.empty()) return std::unexpected(spawn_error);
      spawned.push_back(command);
      pid = next_pid++;
      running.insert(pid);
      hook = on_spawn;
    }
    if (hook) hook(pid);
    return pid;
  }
  std::vector<Pid> find_by_executable(const std::filesystem::path& program) override {
    std::lock_guard lock(mutex);
    std::vector<Pid> out;
    for (const auto& [pid, exe] : strays)
      if (exe == program && running.contains(pid)) out.push_back(pid);
    return out;
  }
  bool signal(Pid pid, platform::StopSignal s) override {
    std::lock_guard lock(mutex);
    if (!running.contains(pid)) return false;
    signals.push_back({pid, s});
    if (s == platform::StopSignal::Kill || !ignore_term.contains(pid)) {
      running.erase(pid);
      if (on_exit) on_exit(pid);
    }
    return true;
  }
  bool has_exited(Pid pid) override {
    std::lock_guard lock(mutex);
    return !running.contains(pid);
  }
  void release(Pid pid) override {
    std::lock_guard lock(mutex);
    released.push_back(pid);
  }

  // A process of our user running `exe` that this object did not start.
  void add_stray(Pid pid, const std::filesystem::path& exe) {
    std::lock_guard lock(mutex);
    strays[pid] = exe;
    running.insert(pid);
  }

  std::mutex mutex;
  std::string spawn_error;                  // non-empty: spawning fails with this text
  std::function<void(Pid)> on_spawn;        // runs after a start (outside the lock)
  std::function<void(Pid)> on_exit;         // runs when a process ends (inside the lock)
  std::set<Pid> ignore_term;
  std::vector<platform::ChildCommand> spawned;
  std::vector<Signalled> signals;
  std::vector<Pid> released;
  std::set<Pid> running;
  std::map<Pid, std::filesystem::path> strays;
  Pid next_pid = 4000;
};

}  // namespace orevani::test
