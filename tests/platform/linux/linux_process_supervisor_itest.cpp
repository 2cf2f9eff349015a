// The Linux process supervisor with real processes: the children it starts end with the
// application, however it ends, and only then.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/linux_process_supervisor.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani::platform {
namespace {

using namespace std::chrono_literals;

ChildCommand sleeper() { return {"/bin/sleep", {"600"}, {}}; }

// Ended as far as anyone can tell: gone, or a zombie left to whoever adopted it.
bool ended(int pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A signal is waiting for the process (for one of its threads or for all of them).
bool signal_pending(int pid) {
  std::istringstream status(test::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
        line.find_first_not_of("0\t ", line.find(':') + 1) != std::string::npos)
      return true;
  return false;
}

// Where the application of the death test below leaves its child's pid: named after the test
// process, which is that application's parent.
std::filesystem::path crash_pid_file(int test_process) {
  return std::filesystem::temp_directory_path() / ("orevani-crashed-app-" + std::to_string(test_process));
}

TEST(LinuxProcessSupervisorDeathTest, AChildEndsWhenTheApplicationDiesWithoutItsExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto pid_file = crash_pid_file(::getpid());
  std::filesystem::remove(pid_file);
  EXPECT_EXIT(
      {
        LinuxProcessSupervisor processes;
        auto child = processes.spawn(sleeper());
        if (!child) std::_Exit(2);
        std::ofstream(crash_pid_file(::getppid())) << *child << std::flush;
        ::raise(SIGKILL);  // no exit step runs
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::string text = test::read_file(pid_file);
  std::filesystem::remove(pid_file);
  ASSERT_FALSE(text.empty());
  const int child = std::stoi(text);
  EXPECT_TRUE(test::eventually([&] { return ended(child); }, 10s, 10ms)) << "the child outlived the application";
  if (!ended(child)) ::kill(child, SIGKILL);
}

// The pools let idle workers go: a child started from one must not end with it.
TEST(LinuxProcessSupervisor, AChildOutlivesTheThreadThatAskedForIt) {
  LinuxProcessSupervisor processes;
  int child = -1;
  pid_t asker_tid = 0;
  std::thread asker([&] {
    asker_tid = ::gettid();
    if (auto r = processes.spawn(sleeper())) child = *r;
  });
  asker.join();
  ASSERT_GT(child, 0);
  // Gone for the system too: whatever the thread's end sends has been sent.
  ASSERT_TRUE(test::eventually(
      [&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(asker_tid)); }));
  EXPECT_FALSE(processes.has_exited(child));
  EXPECT_FALSE(signal_pending(child));
  EXPECT_FALSE(ended(child));
  EXPECT_TRUE(processes.signal(child, StopSignal::Kill));
  EXPECT_TRUE(test::eventually([&] { return processes.has_exited(child); }));
}

TEST(LinuxProcessSupervisor, AProgramThatCannotRunIsRefusedWithTheSystemsText) {
  test::TempDir dir;
  std::ofstream(dir / "plain") << "not a program\n";
  ::chmod((dir / "plain").c_str(), 0644);
  struct Case {
    std::filesystem::path program;
    std::string error;
  };
  for (const auto& c : {Case{dir / "missing", "No such file or directory (os error 2)"},
                        Case{dir / "plain", "Permission denied (os error 13)"}}) {
    LinuxProcessSupervisor processes;
    auto r = processes.spawn({c.program, {}, {}});
    ASSERT_FALSE(r.has_value()) << c.program;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace orevani::platform
