// The real window shell driven the way the application drives it: every host call made from a
// worker thread while the main loop runs, and the widget's place read back from the X server,
// under the test display's window manager and on a display of its own without one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "overlay/widget_geometry.h"
#include "overlay/widget_window.h"
#include "shell/shell.h"
#include "testing/test_app.h"
#include "testing/wait.h"

// Last: Xlib's macros (None, Status, …) would rename what the headers above declare.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace orevani {
namespace {

using overlay::Point;
constexpr auto kXLimit = std::chrono::seconds(10);

// The X server's own view of a window, on a connection of the test's own.
class XView {
 public:
  XView() : dpy_(XOpenDisplay(nullptr)) {}
  ~XView() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  bool viewable(::Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }
  // The window's top-left corner on the root window while it is shown.
  std::optional<Point> origin(::Window w) {
    if (!viewable(w)) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child)) return std::nullopt;
    return Point{x, y};
  }
  bool window_manager_running() {
    const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    if (data) XFree(data);
    return status == Success && type == XA_WINDOW && count == 1;
  }

  // Waits (bounded) until the window is shown at `at`; answers where it was last seen.
  std::optional<Point> wait_at(::Window w, Point at) {
    std::optional<Point> seen;
    test::eventually([&] { return (seen = origin(w)) == at; }, kXLimit, std::chrono::milliseconds(10));
    return seen;
  }
  bool wait_hidden(::Window w) {
    return test::eventually([&] { return !viewable(w); }, kXLimit, std::chrono::milliseconds(10));
  }

 private:
  Display* dpy_;
};

std::string text(const std::optional<Point>& p) {
  return p ? fmt::format("({}, {})", p->first, p->second) : std::string("not shown");
}

// A manifest without pages: the windows' views stay empty, so no page calls back into the test.
shell::AppManifest bare_manifest() {
  static std::atomic<int> n{0};
  shell::AppConfig config;
  config.product_name = "Orevani";
  config.identifier = fmt::format("org.orevani.HostTest.p{}n{}", getpid(), n++);
  return shell::AppManifest{config, shell::Capability{}, shell::AssetTable({}, {}, "")};
}

// Runs `fn` on the main thread and waits for its answer; a default value when the loop does not answer.
template <typename F>
auto on_main(F fn) -> decltype(fn()) {
  auto promise = std::make_shared<std::promise<decltype(fn())>>();
  auto answer = promise->get_future();
  shell::post_to_main([promise, fn] { promise->set_value(fn()); });
  if (answer.wait_for(kXLimit) != std::future_status::ready) return {};
  return answer.get();
}

::Window xid_of(shell::Shell& s, const char* label) {
  return on_main([&s, label]() -> ::Window {
    GtkWidget* w = s.window_widget(label);
    GdkWindow* gdk = w ? gtk_widget_get_window(w) : nullptr;
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
  });
}

// Spawns argv with `extra` added to the environment; -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text(extra);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

// The exit status of `pid` within `limit`; killed and nothing when it takes longer.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  const bool ended = test::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit,
                                      std::chrono::milliseconds(20));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(128 + WTERMSIG(status));
}

// A shell's windows and web context live as long as its process: each test on a real shell runs
// in a process of its own (this program, filtered to that test), with `extra` in its environment.
constexpr const char* kOwnProcess = "OREVANI_TEST_SHELL_PROCESS";
bool in_own_process() { return std::getenv(kOwnProcess) != nullptr; }

void run_in_own_process(std::vector<std::string> extra = {}) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  extra.push_back(std::string(kOwnProcess) + "=1");
  const pid_t pid = spawn({"/proc/self/exe", fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name())},
                          extra);
  ASSERT_GT(pid, 0) << "the test's process did not start";
  const auto status = wait_exit(pid, std::chrono::seconds(240));
  ASSERT_TRUE(status.has_value()) << "the test's process did not end in time";
  EXPECT_EQ(*status, 0) << "the test's process failed (its output is above)";
}

// Runs the shell's main loop on this thread and `body` on a worker, the way commands, the tray
// and the widget reach the shell; the loop ends when the body is done.
void run_with_worker(test::TestApp& app, std::function<void(shell::Shell&)> body) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const auto manifest = bare_manifest();
  shell::Shell host(app.ctx.runtime, *app.dispatcher, manifest, shell::ShellOptions{});
  std::thread worker;
  // Whatever happens on the worker, the loop ends.
  const guint guard = g_timeout_add_seconds(
      300, [](gpointer s) { static_cast<shell::Shell*>(s)->quit(); return G_SOURCE_REMOVE; }, &host);
  host.run([&]() -> TextResult<void> {
    worker = std::thread([&] {
      body(host);
      host.request_exit(0);
    });
    return {};
  });
  if (g_main_context_find_source_by_id(nullptr, guard)) g_source_remove(guard);
  ASSERT_TRUE(host.primary()) << "another instance holds the test's application id";
  worker.join();
}

TEST(ShellHost, EveryHostCallFromAWorkerRunsOnTheMainThread) {
  if (!in_own_process()) return run_in_own_process();
  // A GTK call off the main thread ends the process here instead of being logged.
  setenv("OREVANI_STRICT_MAIN_THREAD", "1", 1);
  test::TestApp app;
  XView x;
  ASSERT_TRUE(x.ok());
  run_with_worker(app, [&](shell::Shell& host) {
    ASSERT_TRUE(host.create_main_window());
    ASSERT_TRUE(host.create_widget_window());
    EXPECT_TRUE(host.create_widget_window()) << "a second call does nothing";
    EXPECT_TRUE(host.has_window("main"));
    EXPECT_TRUE(host.has_window("widget"));
    EXPECT_FALSE(host.has_window("settings"));

    auto monitors = host.monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    auto primary = host.primary_monitor();
    ASSERT_TRUE(primary);

    host.show_main_window();
    const ::Window main = xid_of(host, "main");
    ASSERT_NE(main, 0u);
    EXPECT_TRUE(test::eventually([&] { return x.viewable(main); }, kXLimit)) << "show_main_window";
    host.hide_main_window();
    EXPECT_TRUE(x.wait_hidden(main)) << "hide_main_window";

    const Point at{100, 120};
    EXPECT_TRUE(host.move_window("widget", at.first, at.second));
    EXPECT_TRUE(host.set_always_on_top("widget"));
    EXPECT_TRUE(host.show_window("widget"));
    const ::Window widget = xid_of(host, "widget");
    ASSERT_NE(widget, 0u);
    EXPECT_EQ(x.wait_at(widget, at), at) << "show_window after move_window";
    EXPECT_FALSE(host.move_window("settings", 0, 0));
    EXPECT_FALSE(host.show_window("settings"));
    auto popup = host.popup_menu("settings", {}, [](const std::string&) {});
    ASSERT_FALSE(popup);
    EXPECT_EQ(popup.error(), "window not found: settings");
    host.hide_window("widget");
    EXPECT_TRUE(x.wait_hidden(widget)) << "hide_window";
    host.hide_window("settings");

    EXPECT_TRUE(host.init_tray());
    platform::Menu menu;
    platform::MenuItem quit;
    quit.id = "quit";
    quit.label = "Quit";
    menu.push_back(quit);
    auto set = host.set_tray_menu(menu, [](const std::string&) {});
    EXPECT_TRUE(set && *set);
  });
}

// Where the widget shows, read back from the X server: the first show with a saved place at the
// screen's edge, and re-shows after hiding, which the "recording_only" preset does at every
// recording.
void widget_reshow_scenario() {
  setenv("OREVANI_STRICT_MAIN_THREAD", "1", 1);
  test::TestApp app;
  XView x;
  ASSERT_TRUE(x.ok());
  run_with_worker(app, [&](shell::Shell& host) {
    ASSERT_TRUE(host.create_widget_window());
    overlay::WidgetWindow widget(*app.ctx.database, host, [](std::function<void()> task) { task(); });
    auto monitors = host.monitors();
    auto primary = host.primary_monitor();
    ASSERT_TRUE(monitors && primary && *primary);
    const Point home = overlay::default_position(**primary);
    const Point edge = overlay::clamp_position(*monitors, {5000, 5000});
    ASSERT_NE(edge, home);
    ::Window xid = 0;
    {
      SCOPED_TRACE("first show, saved at the edge: the default place");
      widget.store_position(edge.first, edge.second);
      widget.show();
      xid = xid_of(host, "widget");
      ASSERT_NE(xid, 0u);
      EXPECT_EQ(x.wait_at(xid, home), home) << text(x.origin(xid));
    }
    {
      SCOPED_TRACE("moved to the edge while shown");
      widget.save_position(5000, 5000);
      EXPECT_EQ(x.wait_at(xid, edge), edge) << text(x.origin(xid));
    }
    {
      SCOPED_TRACE("re-shown from the edge: the default place");
      widget.hide();
      ASSERT_TRUE(x.wait_hidden(xid));
      widget.show();
      EXPECT_EQ(x.wait_at(xid, home), home) << text(x.origin(xid));
    }
    // Each row: the place stored while the widget is hidden (none: left as it is), and where the
    // next show puts it. Showing twice in a row at one place is the case GTK alone gets wrong.
    const Point saved{300, 200};
    const struct {
      const char* what;
      std::optional<Point> store;
      Point expected;
    } rows[] = {
        {"a place on the screen stored while hidden", saved, saved},
        {"shown again at that place", std::nullopt, saved},
        {"the edge stored while hidden", edge, home},
        {"shown again at the default place", std::nullopt, home},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      widget.hide();
      ASSERT_TRUE(x.wait_hidden(xid));
      if (row.store) widget.store_position(row.store->first, row.store->second);
      widget.show();
      EXPECT_EQ(x.wait_at(xid, row.expected), row.expected) << text(x.origin(xid));
    }
  });
}

TEST(WidgetReshow, UnderTheWindowManager) {
  XView x;
  ASSERT_TRUE(x.ok()) << "no display";
  if (!test::eventually([&] { return x.window_manager_running(); }, std::chrono::seconds(5)))
    GTEST_SKIP() << "the display has no window manager";
  if (!in_own_process()) return run_in_own_process();
  widget_reshow_scenario();
}

TEST(WidgetReshow, WithoutAWindowManager) {
  if (in_own_process()) {
    XView x;
    ASSERT_TRUE(x.ok()) << "no display";
    ASSERT_FALSE(x.window_manager_running());
    widget_reshow_scenario();
    return;
  }
  // A display of the test's own, with nothing managing its windows; Xvfb names its number.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";
  std::string number;
  pollfd pfd{pipe_fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (number.find('\n') != std::string::npos) {
    number.resize(number.find('\n'));
    run_in_own_process({fmt::format("DISPLAY=:{}", number)});
  }
  kill(xvfb, SIGTERM);
  (void)wait_exit(xvfb, std::chrono::seconds(10));
  EXPECT_NE(number.find_first_of("0123456789"), std::string::npos) << "Xvfb named no display";
}

}  // namespace
}  // namespace orevani
