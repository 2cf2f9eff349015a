#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/process_list.h"
#include "testing/temp_dir.h"

namespace orevani {
namespace {

TEST(CleanWindowTitle, CollapsesWhiteSpaceAndCutsAt300Bytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string a300(300, 'a');
  const std::string a301(301, 'a');
  // 296 ASCII bytes and then a 3-byte character across the 297-byte mark.
  const std::string spanning = std::string(296, 'b') + "あいう";
  const Case cases[] = {
      {"  Inbox \t-\n  Mail\u3000app  ", "Inbox - Mail app"},
      {" \t\n ", ""},
      {a300, a300},
      {a301, std::string(297, 'a') + "..."},
      {spanning, std::string(296, 'b') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_window_title(c.in), c.out) << c.in;
}

void make_process(const std::filesystem::path& root, const std::string& pid, const std::string& comm,
                  const std::string& cmdline) {
  std::filesystem::create_directories(root / pid);
  std::ofstream(root / pid / "comm") << comm << "\n";
  std::ofstream(root / pid / "cmdline", std::ios::binary) << cmdline;
}

TEST(ProcessList, NamesOfTheUsersProgramsSortedWithoutRepeatsOrKernelThreads) {
  test::TempDir proc;
  make_process(proc.path(), "4100", "firefox-esr", std::string("/usr/lib/firefox-esr/firefox-esr\0", 33));
  make_process(proc.path(), "4200", "code", "code");
  make_process(proc.path(), "4201", "code", "code");
  make_process(proc.path(), "2", "kthreadd", "");  // kernel thread: empty command line
  make_process(proc.path(), "self", "not-a-pid", "x");
  make_process(proc.path(), "77", "bad\xff", "x");  // not UTF-8
  std::filesystem::create_directories(proc / "4300");  // ended while listed: no files

  EXPECT_EQ(running_process_names(proc.path(), ::getuid()), (std::vector<std::string>{"code", "firefox-esr"}));
  // Another user's processes are not listed.
  EXPECT_TRUE(running_process_names(proc.path(), ::getuid() + 1).empty());
  EXPECT_TRUE(running_process_names(proc / "missing", ::getuid()).empty());
}

TEST(ProcessList, TheRealProcessTableHoldsThisTest) {
  std::ifstream in("/proc/self/comm");
  std::string self;
  std::getline(in, self);
  auto names = running_process_names("/proc", ::getuid());
  EXPECT_NE(std::find(names.begin(), names.end(), self), names.end());
}

TEST(ProcessList, BrowserTitlesAreTheBrowsersWindowsCleanedAndUnique) {
  const std::vector<platform::DesktopWindow> windows = {
      {"firefox-esr", "GitHub — Mozilla Firefox"},
      {"chromium", "Gmail  -\tChromium"},
      {"gnome-terminal-", "user@host: ~"},
      {"Vivaldi-bin", "GitHub — Mozilla Firefox"},  // same title twice: listed once
      {"chrome", "   "},                            // empty after cleaning
      {"code", "chrome.cpp - Visual Studio Code"},
  };
  EXPECT_EQ(browser_window_titles(windows),
            (std::vector<std::string>{"GitHub — Mozilla Firefox", "Gmail - Chromium"}));
  EXPECT_TRUE(browser_window_titles({}).empty());
}

}  // namespace
}  // namespace orevani
