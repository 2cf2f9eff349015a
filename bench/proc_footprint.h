#pragma once

// Reading a process tree's memory from /proc, for the footprint benchmarks.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

namespace orevani::bench {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process and all its descendants, from each task's children list.
inline void collect(pid_t pid, std::vector<pid_t>& out) {
  out.push_back(pid);
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::istringstream children(read_text(task.path() / "children"));
    pid_t child = 0;
    while (children >> child) collect(child, out);
  }
}

// Proportional set size in KiB (0 when the process is gone).
inline long pss_kib(pid_t pid) {
  std::istringstream rollup(read_text(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::strtol(line.c_str() + 4, nullptr, 10);
  return 0;
}

// Starts `exe` as a new user would, its home and XDG folders under `home`, its output dropped;
// `adjust` may change the environment in the child before the program starts.
inline pid_t start_in_home(const std::string& exe, const std::filesystem::path& home,
                           const std::function<void()>& adjust = {}) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  if (adjust) adjust();
  if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(126);
  execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace orevani::bench
