#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "testing/virtual_clock.h"

namespace orevani::test {

// Polls `pred` on real time until it holds or `limit` passes; answers pred() at the end.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(poll);
  }
  return pred();
}

// Waits until at least `n` threads wait on `clock` and each has looked at its current time and
// gone on waiting: nothing that was due by now is still on its way.
inline bool settled(const VirtualClock& clock, int n = 1) {
  return eventually([&] { return clock.settled(n); });
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True once a thread of this process with the given name is asleep (blocked in a wait), as the
// system sees it. A test that waits for this before asserting that the thread registered no
// timer looks at the thread in the wait it stays in, not on its way there.
inline bool thread_asleep(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    const std::string stat = read_file(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return true;
  }
  return false;
}

}  // namespace orevani::test
