// A start that ends on a fatal error shows why in a dialog (except under WebDriver, where it ends
// at once), as well as in the log.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

#ifdef OREVANI_APP_BINARY
namespace orevani {
namespace {

using namespace std::chrono_literals;

// The application started with a data directory that cannot be made (a file stands in its way).
class BrokenStart {
 public:
  explicit BrokenStart(bool automated) {
    std::ofstream(dir_ / "data") << "a file, not a directory";
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", dir_.path().c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      if (automated) setenv("OREVANI_WEBDRIVER", "1", 1);
      else unsetenv("OREVANI_WEBDRIVER");
      execl(OREVANI_APP_BINARY, OREVANI_APP_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~BrokenStart() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once the process has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  test::TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool has_window_named(Display* dpy, Window w, const std::string& name) {
  char* title = nullptr;
  if (XFetchName(dpy, w, &title) && title) {
    const bool match = name == title;
    XFree(title);
    if (match) return true;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) found = has_window_named(dpy, children[i], name);
  if (children) XFree(children);
  return found;
}

TEST(FatalStart, TheReasonIsShownInADialog) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  BrokenStart app(false);
  bool shown = false;
  for (int i = 0; i < 1000 && !shown; ++i) {
    shown = has_window_named(dpy, DefaultRootWindow(dpy), "Orevani");
    if (!shown) {
      ASSERT_FALSE(app.wait_exit(20ms).has_value()) << "the start ended without a dialog";
    }
  }
  EXPECT_TRUE(shown);
  XCloseDisplay(dpy);
}

TEST(FatalStart, UnderWebDriverItEndsWithoutADialog) {
  BrokenStart app(true);
  EXPECT_EQ(app.wait_exit(60s), 1);
}

}  // namespace
}  // namespace orevani
#endif
