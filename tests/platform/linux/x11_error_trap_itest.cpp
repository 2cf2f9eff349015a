#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>

#include <atomic>
#include <thread>

#include "platform/linux/x11_quiet_errors.h"

namespace orevani::platform::x11 {
namespace {

// A request that always fails with BadWindow, made visible by a round trip.
void fail_once(Display* d) {
  XMapWindow(d, static_cast<Window>(0x1));
  XSync(d, False);
}

TEST(X11ErrorTrap, AQuietDisplayStaysQuietAfterATrapOnAnotherDisplayEnds) {
  XInitThreads();
  EXPECT_EXIT(
      {
        Display* trapped = XOpenDisplay(nullptr);
        Display* quiet = XOpenDisplay(nullptr);
        if (!trapped || !quiet) _exit(2);
        {
          ErrorTrap trap(trapped);
          register_quiet_display(quiet);  // another thread's display, opened while the trap is up
          fail_once(trapped);
          if (trap.sync_and_check() != BadWindow) _exit(3);
        }
        // Xlib's default handler would end the process here.
        fail_once(quiet);
        _exit(quiet_error_count(quiet) == 1 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST(X11ErrorTrap, TrapsAndQuietDisplaysOnSeveralThreadsEachSeeTheirOwnErrors) {
  XInitThreads();
  constexpr int kRounds = 200;
  std::atomic<int> trapped_right{0};
  std::thread trapping([&] {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < kRounds; ++i) {
      ErrorTrap trap(d);
      fail_once(d);
      if (trap.sync_and_check() == BadWindow) ++trapped_right;
    }
    XCloseDisplay(d);
  });
  Display* quiet = XOpenDisplay(nullptr);
  ASSERT_NE(quiet, nullptr);
  register_quiet_display(quiet);
  for (int i = 0; i < kRounds; ++i) {
    quiet_errors();
    fail_once(quiet);
  }
  trapping.join();
  EXPECT_EQ(trapped_right, kRounds);
  EXPECT_EQ(quiet_error_count(quiet), static_cast<unsigned long>(kRounds));
  unregister_quiet_display(quiet);
  XCloseDisplay(quiet);
}

}  // namespace
}  // namespace orevani::platform::x11
