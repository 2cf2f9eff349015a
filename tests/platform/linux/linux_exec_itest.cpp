#include "platform/linux/linux_exec.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;

TEST(LinuxExec, TheProgramTakesOverTheProcessWithTheSameArguments) {
  test::TempDir dir;
  const fs::path program = dir / "orevani";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/seen\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> args = {"/old/place/orevani", "two words", "--autostarted"};

  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    platform::LinuxExec().exec(program, args);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The shell names the script it runs as $0; the arguments follow as they were.
  EXPECT_EQ(test::read_file(dir / "seen"), program.string() + "|two words|--autostarted|");
}

TEST(LinuxExec, AProgramThatCannotRunAnswersWhyAndTheProcessGoesOn) {
  EXPECT_EQ(platform::LinuxExec().exec("/nonexistent/orevani", {"orevani"}), "No such file or directory");
}

}  // namespace
}  // namespace orevani
