// Idle footprint: starts the application as a new user would (main window shown), waits 20 s,
// then sums the proportional set size of the application and every process it started, and
// measures the application's CPU time over the next 30 s. Needs a display:
//   scripts/test-env build/bench/idle_footprint_bench [path/to/orevani] [runs]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_footprint.h"

namespace fs = std::filesystem;
using namespace orevani::bench;

namespace {

struct Sample {
  double pss_mib = 0;
  double core_cpu_percent = 0;
  int processes = 0;
  int core_threads = 0;
};

// User plus system time of a process in clock ticks.
long cpu_ticks(pid_t pid) {
  std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

int thread_count(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) ++n;
  return n;
}

bool one_run(const std::string& app, Sample& out) {
  fs::path home = fs::temp_directory_path() / ("orevani-idle-" + std::to_string(getpid()));
  fs::create_directories(home);
  const pid_t pid = start_in_home(app, home);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::vector<pid_t> tree;
  collect(pid, tree);
  long pss = 0;
  for (pid_t p : tree) pss += pss_kib(p);
  out.pss_mib = static_cast<double>(pss) / 1024.0;
  out.processes = static_cast<int>(tree.size());
  out.core_threads = thread_count(pid);
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const long after = cpu_ticks(pid);
  out.core_cpu_percent = 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / 30.0;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(home);
  return !tree.empty() && pss > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin/orevani").string();
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<double> pss, cpu;
  for (int i = 0; i < runs; ++i) {
    Sample s;
    if (!one_run(app, s)) {
      std::fprintf(stderr, "run %d: the application did not start\n", i + 1);
      return 1;
    }
    std::printf("run %d: %d processes, total PSS %.1f MiB, core %d threads, core CPU %.3f %% of a core\n", i + 1,
                s.processes, s.pss_mib, s.core_threads, s.core_cpu_percent);
    pss.push_back(s.pss_mib);
    cpu.push_back(s.core_cpu_percent);
  }
  std::printf("idle footprint, %d runs: median total PSS %.1f MiB (goal 170), median core CPU %.3f %% of a core (goal 0.1)\n",
              runs, median(pss), median(cpu));
  return 0;
}
