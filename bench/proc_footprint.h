#pragma once

// Reading a process tree's memory from /proc, for the footprint benchmarks.

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace orevani::bench
