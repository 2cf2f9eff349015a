#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "core/atomic_write.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani {
namespace {

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicWrite, ReplacesCreatesAndKeepsMode) {
  struct Case {
    const char* name;
    std::optional<std::string> old_content;
    mode_t old_mode;
    std::string content;
    mode_t want_mode;
  };
  const mode_t saved_umask = ::umask(022);
  const Case cases[] = {
      {"new file gets 0666 less the umask", std::nullopt, 0, "a,b\n1,2\n", 0644},
      {"longer old content does not survive", std::string(4096, 'x'), 0640, "short", 0640},
      {"empty content gives an empty file", std::string("old"), 0600, "", 0600},
      {"an executable bit stays", std::string("old"), 0755, "#!/bin/sh\n", 0755},
      {"a set-id bit does not", std::string("old"), 04755, "new", 0755},
      {"bytes are written as given", std::nullopt, 0, std::string("\xEF\xBB\xBF\r\n\0x", 6), 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto target = dir / "out.csv";
    if (c.old_content) {
      write(target, *c.old_content);
      ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    }
    ASSERT_TRUE(write_file_atomically(target, c.content).has_value());
    EXPECT_EQ(test::read_file(target), c.content);
    EXPECT_EQ(mode_of(target), c.want_mode);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.csv"});  // no temporary left behind
  }
  ::umask(saved_umask);
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto target = dir / "dictionary.csv";
  write(target, "the user's words");
  // The file-size limit makes the write fail half-way, even for root.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_file_atomically(target, std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "File too large");
  EXPECT_EQ(test::read_file(target), "the user's words");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"dictionary.csv"});
}

TEST(AtomicWrite, RefusesADirectoryAndAMissingFolder) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  write(dir / "folder" / "inside", "kept");
  auto r = write_file_atomically(dir / "folder", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(test::read_file(dir / "folder" / "inside"), "kept");

  auto missing = write_file_atomically(dir / "no-such-folder" / "a.csv", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(AtomicWrite, RootSavingAUsersFileLeavesItTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  test::TempDir dir;
  const auto target = dir / "export.csv";
  write(target, "old");
  ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
  ASSERT_TRUE(write_file_atomically(target, "new").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
}

TEST(AtomicWrite, ALinkStaysALinkAndItsFileIsReplaced) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  write(dir / "real" / "rules.csv", "old");
  std::filesystem::create_symlink("real/rules.csv", dir / "rules.csv");
  ASSERT_TRUE(write_file_atomically(dir / "rules.csv", "new").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "rules.csv"));
  EXPECT_EQ(test::read_file(dir / "real" / "rules.csv"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"rules.csv"});
}

}  // namespace
}  // namespace orevani
