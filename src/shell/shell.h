#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_names.h"
#include "core/events.h"
#include "core/runtime.h"
#include "ipc/dispatcher.h"
#include "platform/window_host.h"
#include "shell/app_manifest.h"
#include "shell/invoke_message.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _AppIndicator AppIndicator;

namespace orevani::shell {

inline constexpr std::string_view kScheme = "orevani";
inline constexpr std::string_view kPageOrigin = "orevani://localhost";
// The window-scoped notification a page hears when its window moves; payload {x, y} physical.
inline constexpr std::string_view kWindowMovedEvent = event_names::kWindowMoved;

// A web context and page settings as every window of ours has them (memory pressure, cache model,
// no hardware acceleration); the footprint benchmark's empty view takes the same. Main thread.
WebKitWebContext* new_lean_web_context();
WebKitSettings* new_lean_web_settings();

struct ShellOptions {
  std::vector<std::string> args;  // the process arguments, program path included
  bool automation = false;        // WebDriver sessions may attach (OREVANI_WEBDRIVER=1)
  // What the application does when a window's close button is pressed, and when it is started
  // again while running; nothing when unset.
  std::function<void(platform::WindowHost& host, std::string_view label)> on_close_requested;
  std::function<void(platform::WindowHost& host)> on_reopen;
};

// Shows a start-up failure in a modal dialog on the main thread and returns when it is closed or
// after `limit`; shows nothing under automation.
void show_fatal_error(const std::string& text, bool automated, std::chrono::seconds limit = std::chrono::minutes(2));

// Queues `fn` to run on the GTK main thread.
void post_to_main(std::function<void()> fn);

// The GTK application: windows with their web views, the application scheme, the invoke bridge,
// core events to every window, the tray icon and the run events. Messages run on `runtime`'s
// message workers (inline when null); a page's own events go out through event_sink().
class Shell final : public platform::WindowHost, public std::enable_shared_from_this<Shell> {
 public:
  Shell(std::shared_ptr<Runtime> runtime, ipc::Dispatcher& dispatcher, const AppManifest& manifest,
        ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until quit. In the first instance `on_ready` runs once on the main thread
  // before anything else; an error there ends the process. A later start of the same application
  // becomes a re-open of this one and returns at once (primary() false).
  int run(std::function<TextResult<void>()> on_ready);
  void quit();
  bool primary() const { return ready_ran_; }

  // Core events: posts to the main thread and dispatches to every window's page.
  std::shared_ptr<EventSink> event_sink();
  // On the main thread: delivers to every page (or only to `only_label` when given).
  void dispatch_event(std::string_view event, const Json& payload, std::string_view only_label = {});

  // WindowHost
  TextResult<void> create_main_window() override;
  TextResult<void> create_widget_window() override;
  bool has_window(std::string_view label) const override;
  void show_main_window() override;
  void hide_main_window() override;
  void hide_window(std::string_view label) override;
  TextResult<void> show_window(std::string_view label) override;
  TextResult<void> move_window(std::string_view label, int x, int y) override;
  TextResult<void> set_always_on_top(std::string_view label) override;
  TextResult<std::vector<platform::Monitor>> monitors() override;
  TextResult<std::optional<platform::Monitor>> primary_monitor() override;
  TextResult<void> init_tray() override;
  TextResult<bool> set_tray_menu(const platform::Menu& menu, platform::MenuHandler on_item) override;
  TextResult<void> popup_menu(std::string_view label, const platform::Menu& menu,
                              platform::MenuHandler on_item) override;
  void request_exit(int code) override;
  void set_activation_policy(platform::ActivationPolicy policy) override;
  TextResult<std::filesystem::path> resource_path(std::string_view relative) override;

  // On the main thread only.
  WebKitWebView* web_view(std::string_view label) const;
  GtkWidget* window_widget(std::string_view label) const;

  struct Window;

 private:
  struct WindowSpec;
  TextResult<void> create_window(const WindowSpec& desc);
  void ensure_web_context();
  void on_activate();
  void handle_message(Window& w, RawInvoke raw);
  bool reply_polled(Window& w, RawInvoke& raw);
  // The answer to a polled command, computed here on the main thread.
  ipc::CommandOutput answer_polled(const std::string& cmd, const Json& args);
  void handle_plugin_message(const std::string& label, const Json& id, const std::string& cmd, const Json& args);
  void deliver_reply(const std::string& label, const std::string& script);
  void handle_shell_command(Window& w, const Json& id, const std::string& cmd, const Json& args);
  void reply(const std::string& label, const Json& id, const ipc::CommandOutput& out);
  // On the main thread only.
  Window* find(std::string_view label) const;
  // Runs `fn` on the main thread and answers its result; from another thread it waits a bounded time.
  template <typename R>
  R on_main(std::function<R(Shell&)> fn);

  std::shared_ptr<Runtime> runtime_;
  ipc::Dispatcher& dispatcher_;
  const AppManifest& manifest_;
  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  AppIndicator* tray_ = nullptr;
  GtkWidget* popup_ = nullptr;  // the last popup menu, kept until the next one replaces it
  // Changed only on the main thread, under the lock; read there freely, from other threads only
  // under the lock (which window labels exist).
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  mutable std::mutex windows_mutex_;
  std::function<TextResult<void>()> on_ready_;
  bool ready_ran_ = false;
  int exit_status_ = 0;  // a start that failed ends the process with 1
  std::uint64_t next_listener_id_ = 1;
  // Cleared when the shell goes away, so late posts from other threads find nothing to touch.
  std::shared_ptr<std::atomic<Shell*>> alive_;

  friend struct ShellCallbacks;
  friend struct ShellCommands;
};

}  // namespace orevani::shell
