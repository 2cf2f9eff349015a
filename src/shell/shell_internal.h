#pragma once

// What the shell's source files share: a window's record, the description a window is built from,
// the GTK/WebKit callbacks and small helpers. Not for use outside src/shell/.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <climits>
#include <future>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "core/log_targets.h"
#include "shell/shell.h"
#include "shell/web_engine_env.h"

namespace orevani::shell {

inline constexpr std::string_view kTarget = log_target::kShell;

inline std::string js_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Hands a link to the desktop's default browser.
inline TextResult<void> open_in_browser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  // The browser may be built on the same engine: it gets none of the settings made for our pages.
  gchar** envp = g_get_environ();
  for (const auto& name : web_engine_variables_set()) envp = g_environ_unsetenv(envp, name.c_str());
  GError* err = nullptr;
  const bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                     nullptr, &err);
  g_strfreev(envp);
  if (!spawned) {
    std::string text = err->message;
    g_error_free(err);
    return std::unexpected(std::move(text));
  }
  return {};
}

inline bool is_app_uri(std::string_view uri) {
  return uri == kPageOrigin || uri.starts_with(std::string(kPageOrigin) + "/");
}

struct Shell::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Shell* shell = nullptr;
  int last_x = INT32_MIN, last_y = INT32_MIN;
  // Where the window goes at its next map (logical pixels), set by a move while it is hidden.
  // GTK drops such a move when the window has been shown before.
  std::optional<std::pair<int, int>> place_on_map;
};

struct Shell::WindowSpec {
  std::string label;
  std::string route;
  std::string title;
  int width, height;
  bool resizable = true;
  bool maximizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool min_size = false;
};

// Whether the caller runs the main loop (owns the default main context).
inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// GTK, GDK and WebKit are only ever touched on the main thread. A call from elsewhere is logged
// and answers false; with OREVANI_STRICT_MAIN_THREAD=1 (the test suites) it ends the process.
bool require_main_thread(const char* what);

// Signal and callback handlers connected by the window building and the application start
// (gtk_callbacks.cpp).
struct ShellCallbacks {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data);
  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data);
  static void on_realize(GtkWidget* widget, gpointer);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_polled_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static void on_activate(GApplication*, gpointer data);
  static gboolean on_signal(gpointer data);
};

// A window operation from another thread waits at most this long for the main thread.
inline constexpr auto kMainThreadLimit = std::chrono::seconds(5);

template <typename R>
R Shell::on_main(std::function<R(Shell&)> fn) {
  if (on_main_thread()) return fn(*this);
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  post_to_main([alive = alive_, promise, fn = std::move(fn)] {
    if (Shell* shell = alive->load()) promise->set_value(fn(*shell));
    else promise->set_value(std::unexpected(std::string("the window shell has ended")));
  });
  if (answer.wait_for(kMainThreadLimit) != std::future_status::ready)
    return std::unexpected(std::string("the main thread did not answer"));
  return answer.get();
}

}  // namespace orevani::shell
