// Global hotkeys against a real X server (run under scripts/test-env): keys typed with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/hotkey_commands.h"
#include "platform/linux/x11_global_shortcut.h"
#include "platform/linux/x11_key_tap.h"
#include "shortcut/shortcuts.h"
#include "testing/test_app.h"
#include "testing/fake_key_tap.h"

// Xlib's macros (Bool, Status, …) last, after every header of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orevani {
namespace {

using CC = CoordinatorCommand;
using namespace std::chrono_literals;

// A focused window that records the keys it receives.
class KeyRecorderWindow {
 public:
  KeyRecorderWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 10, 10, 200, 100, 0, 0, 0xffffff);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(dpy_, win_);
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    focus();
  }
  ~KeyRecorderWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  void focus() {
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  // Types `marker` and collects every key press that arrives before it; the marker itself is left out.
  std::vector<std::string> presses_until(const std::string& marker) {
    std::system(("xdotool key " + marker).c_str());
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != KeyPress) continue;
        const KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(sym);
        const std::string s = name ? name : "?";
        if (s == marker) return got;
        got.push_back(s);
      }
      std::this_thread::sleep_for(5ms);
    }
    got.push_back("<marker never arrived>");
    return got;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

struct Posted {
  std::mutex mutex;
  std::vector<CC> commands;
  bool idle = true;
  CoordinatorPoster poster() {
    return [this](CC c) {
      std::lock_guard lock(mutex);
      commands.push_back(c);
      idle = c == CC::StopRecording;
    };
  }
  std::function<bool()> is_idle() {
    return [this] {
      std::lock_guard lock(mutex);
      return idle;
    };
  }
  // Waits a little for `n` commands in all.
  std::vector<CC> wait_for(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(mutex);
        if (commands.size() >= n) return commands;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mutex);
    return commands;
  }
};

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/test-env";
    ASSERT_TRUE(window.ok());
  }
  shortcut::ShortcutInit start(std::shared_ptr<platform::KeyTap> tap) {
    return shortcut::init_shortcuts(
        {std::move(tap), std::make_shared<platform::X11GlobalShortcut>(), posted.poster(), posted.is_idle(), real_clock()},
        {"Space", R"(["Ctrl","Shift"])", "KeyA", R"(["Ctrl","Shift"])"});
  }
  KeyRecorderWindow window;
  Posted posted;
};

TEST_F(X11Hotkeys, TapSwallowsBoundCombinationsAndPassesOthers) {
  auto init = start(std::make_shared<platform::X11KeyTap>());
  ASSERT_TRUE(init.listener);
  EXPECT_EQ(init.status->implementation, "cgevent_tap");

  // Toggle: start, then stop; the focused window never sees the space.
  xdotool("key ctrl+shift+space");
  EXPECT_EQ(posted.wait_for(1), std::vector{CC::StartRecording});
  xdotool("key ctrl+shift+space");
  EXPECT_EQ(posted.wait_for(2), (std::vector{CC::StartRecording, CC::StopRecording}));
  // Further modifiers still match.
  xdotool("key ctrl+shift+alt+space");
  EXPECT_EQ(posted.wait_for(3).size(), 3u);
  xdotool("key ctrl+shift+alt+space");
  posted.wait_for(4);
  EXPECT_EQ(window.presses_until("z"), (std::vector<std::string>{"Control_L", "Shift_L", "Control_L", "Shift_L",
                                                                 "Control_L", "Shift_L", "Alt_L", "Control_L",
                                                                 "Shift_L", "Alt_L"}));

  // Other keys reach the window untouched.
  xdotool("key b shift+space ctrl+a");
  EXPECT_EQ(window.presses_until("z"),
            (std::vector<std::string>{"b", "Shift_L", "space", "Control_L", "a"}));
  EXPECT_EQ(posted.wait_for(5).size(), 4u);

  // Push-to-talk: held starts, released stops.
  xdotool("keydown ctrl+shift+a");
  EXPECT_EQ(posted.wait_for(5).back(), CC::StartRecording);
  xdotool("keyup ctrl+shift+a");
  auto all = posted.wait_for(6);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5], CC::StopRecording);
  EXPECT_EQ(window.presses_until("z"), (std::vector<std::string>{"Control_L", "Shift_L"}));
}

TEST_F(X11Hotkeys, RebindAndSuspensionMoveTheGrab) {
  test::TestApp app;
  auto init = start(std::make_shared<platform::X11KeyTap>());
  ASSERT_TRUE(init.listener);
  app.ctx.hotkey_bindings = init.bindings;

  // A suspended toggle gives its combination back: the settings window's key recorder sees it.
  ASSERT_TRUE(app.call("suspend_hotkey_binding", {{"id", "toggle"}}));
  xdotool("key ctrl+shift+space");
  EXPECT_EQ(window.presses_until("z"), (std::vector<std::string>{"Control_L", "Shift_L", "space"}));
  EXPECT_TRUE(posted.wait_for(1).empty());

  // The change takes effect at the next key event and clears the suspension.
  auto r = app.call("change_hotkey_binding", {{"id", "toggle"}, {"key", "F2"}, {"modifiers", {"Ctrl"}}});
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["success"], true);
  xdotool("key ctrl+F2");
  EXPECT_EQ(posted.wait_for(1), std::vector{CC::StartRecording});
  xdotool("key ctrl+shift+space");
  EXPECT_EQ(window.presses_until("z"), (std::vector<std::string>{"Control_L", "Control_L", "Shift_L", "space"}));
  EXPECT_EQ(posted.wait_for(2).size(), 1u);

  ASSERT_TRUE(app.call("resume_hotkey_binding", {{"id", "toggle"}}));
  xdotool("key ctrl+F2");
  EXPECT_EQ(posted.wait_for(2).back(), CC::StopRecording);
  EXPECT_EQ(window.presses_until("z"), std::vector<std::string>{"Control_L"});
}

TEST_F(X11Hotkeys, FallbackShortcutServesTheToggleOnly) {
  auto untrusted = std::make_shared<platform::FakeKeyTap>();
  untrusted->trusted = false;
  auto init = start(untrusted);
  EXPECT_FALSE(init.listener);
  EXPECT_EQ(shortcut::to_json(*init.status).dump(),
            R"({"implementation":"tauri_global","ptt_supported":false,"fallback_reason":"permission_denied"})");
  xdotool("key ctrl+shift+space");
  EXPECT_EQ(posted.wait_for(1), std::vector{CC::StartRecording});
  xdotool("key ctrl+shift+space");
  EXPECT_EQ(posted.wait_for(2), (std::vector{CC::StartRecording, CC::StopRecording}));
  xdotool("key ctrl+shift+a");
  EXPECT_EQ(window.presses_until("z"),
            (std::vector<std::string>{"Control_L", "Shift_L", "Control_L", "Shift_L", "Control_L", "Shift_L", "a"}));
  EXPECT_EQ(posted.wait_for(3).size(), 2u);
}

TEST_F(X11Hotkeys, NoServerMeansUntrusted) {
  platform::X11KeyTap tap(":4242");
  EXPECT_FALSE(tap.is_trusted());
  EXPECT_TRUE(platform::X11KeyTap().is_trusted());
}

}  // namespace
}  // namespace orevani
