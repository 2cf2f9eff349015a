// Idle footprint by process: the application's core, its web process(es) and its network process,
// beside an empty web view set up the same way (what the engine costs by itself), each once with
// GL left to GTK (GDK_GL set empty) and once as shipped (GDK_GL=disable). The four take turns in
// every run; the figures are medians over the runs. Before each start the GL visuals GTK saves on
// the display are removed, so each program probes GL as the first GTK program on a display does.
// Needs a display:
//   scripts/test-env build/bench/footprint/footprint_bench [path/to/orevani] [runs] [idle seconds]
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

#include "../proc_footprint.h"

namespace fs = std::filesystem;
using namespace orevani::bench;

namespace {

struct Sample {
  double core = 0, web = 0, network = 0, other = 0;  // MiB
  bool core_maps_gl = false;
  double total() const { return core + web + network + other; }
};

struct Config {
  const char* label;
  std::string exe;
  bool gl_left_to_gtk;
  std::vector<Sample> samples;
};

double pss_mib(pid_t pid) { return static_cast<double>(pss_kib(pid)) / 1024.0; }

bool maps_gl_driver(pid_t pid) {
  std::istringstream maps(read_text(fs::path("/proc") / std::to_string(pid) / "maps"));
  std::string line;
  while (std::getline(maps, line))
    if (line.find("_dri.so") != std::string::npos || line.find("libGLX_mesa") != std::string::npos) return true;
  return false;
}

std::string exe_name(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).filename().string();
}

bool one_run(const Config& config, int idle_seconds, Sample& out) {
  fs::path home = fs::temp_directory_path() / ("orevani-footprint-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  if (std::system("xprop -root -remove GDK_VISUALS >/dev/null 2>&1") != 0)
    std::fprintf(stderr, "xprop failed: GTK may find the saved GL visuals\n");
  const pid_t pid = start_in_home(config.exe, home, [&] {
    // A value of the user's own is kept: an empty one leaves GL to GTK, as before it was disabled.
    if (config.gl_left_to_gtk) setenv("GDK_GL", "", 1);
    else unsetenv("GDK_GL");
  });
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  std::vector<pid_t> tree;
  collect(pid, tree);
  out = {};
  for (pid_t p : tree) {
    const double pss = pss_mib(p);
    const std::string name = exe_name(p);
    if (p == pid) out.core += pss;
    else if (name == "WebKitWebProcess") out.web += pss;
    else if (name == "WebKitNetworkProcess") out.network += pss;
    else out.other += pss;
  }
  out.core_maps_gl = maps_gl_driver(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  for (pid_t p : tree)
    if (p != pid && kill(p, 0) == 0) kill(p, SIGKILL);
  fs::remove_all(home);
  return out.core > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path own_dir = fs::canonical("/proc/self/exe").parent_path();
  std::string app = argc > 1 ? argv[1] : (own_dir.parent_path().parent_path() / "bin/orevani").string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int idle = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  const std::string empty = (own_dir / "empty_window").string();
  // The test environment's own GTK programs (the notification daemon) save the visuals as they
  // start: let them, so the removal before each start holds.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::vector<Config> configs = {
      {"ours, GL left to GTK", app, true, {}},
      {"ours, GDK_GL=disable", app, false, {}},
      {"empty view, GL left to GTK", empty, true, {}},
      {"empty view, GDK_GL=disable", empty, false, {}},
  };
  for (int i = 0; i < runs; ++i) {
    for (auto& c : configs) {
      Sample s;
      if (!one_run(c, idle, s)) {
        std::fprintf(stderr, "run %d, %s: the program did not start\n", i + 1, c.label);
        return 1;
      }
      std::printf("run %d  %-28s core %6.1f  web %6.1f  network %6.1f  other %5.1f  total %6.1f MiB%s\n", i + 1,
                  c.label, s.core, s.web, s.network, s.other, s.total(), s.core_maps_gl ? "  (core maps the GL driver)" : "");
      c.samples.push_back(s);
    }
  }
  std::printf("\nidle PSS, median of %d runs after %d s (MiB)\n", runs, idle);
  std::printf("| %-28s | %6s | %6s | %7s | %5s | %6s |\n", "", "core", "web", "network", "other", "total");
  std::printf("|%s|--------|--------|---------|-------|--------|\n", std::string(30, '-').c_str());
  for (const auto& c : configs) {
    auto med = [&](auto field) {
      std::vector<double> v;
      for (const auto& s : c.samples) v.push_back(field(s));
      return median(v);
    };
    std::printf("| %-28s | %6.1f | %6.1f | %7.1f | %5.1f | %6.1f |\n", c.label, med([](const Sample& s) { return s.core; }),
                med([](const Sample& s) { return s.web; }), med([](const Sample& s) { return s.network; }),
                med([](const Sample& s) { return s.other; }), med([](const Sample& s) { return s.total(); }));
  }
  return 0;
}
