// Start to ready: launches the application repeatedly and measures the time from the launch to the
// log line that ends the start-up (windows and tray created, hotkey step done). Needs a display:
//   scripts/test-env build/bench/startup_bench [path/to/orevani] [runs]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* kReadyLine = "Orevani の初期化が完了しました";

// Milliseconds until the ready line, or a negative value when it never came.
double one_start(const std::string& app, const fs::path& home) {
  int out[2];
  if (pipe(out) != 0) return -1;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    execl(app.c_str(), app.c_str(), "--autostarted", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string seen;
  double ms = -1;
  char buf[4096];
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(kReadyLine) != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
  }
  kill(pid, SIGTERM);
  // Drain until the process ends, so its exit handling does not block on a full pipe.
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}
}  // namespace

int main(int argc, char** argv) {
  std::string app = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin/orevani").string();
  int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  fs::path home = fs::temp_directory_path() / ("orevani-bench-" + std::to_string(getpid()));
  fs::create_directories(home);

  double first = one_start(app, home);  // creates and migrates the database
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double ms = one_start(app, home);
    if (ms < 0) {
      std::fprintf(stderr, "run %d: the ready line never came\n", i + 1);
      fs::remove_all(home);
      return 1;
    }
    times.push_back(ms);
  }
  fs::remove_all(home);
  std::sort(times.begin(), times.end());
  double median = runs % 2 ? times[runs / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
  std::printf("first start (new database): %.1f ms\n", first);
  std::printf("start to ready, %d starts: median %.1f ms, min %.1f ms, max %.1f ms (budget 1000 ms)\n", runs, median,
              times.front(), times.back());
  return median < 1000 ? 0 : 2;
}
