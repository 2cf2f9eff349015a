#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "app/shutdown.h"
#include "core/logging.h"

namespace orevani::shell {

namespace {
constexpr std::string_view kTarget = "taliro_lib::shell";
constexpr const char* kHandlerName = "orevani";
constexpr std::string_view kBridgeScript =
#include "shell/bridge.js.inc"
    ;

std::string js_literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

bool is_app_uri(std::string_view uri) {
  return uri == kPageOrigin || uri.starts_with(std::string(kPageOrigin) + "/");
}

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  try {
    p->fn();
  } catch (const std::exception& e) {
    log::error(kTarget, "main-thread task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Numbers of a size or position argument: {width,height} / {x,y} at the top level, or inside
// "value", "size" or "position" (with an optional "type" of "Logical" or "Physical").
struct Pair {
  double a = 0, b = 0;
  std::string type;
};
std::optional<Pair> read_pair(const Json& args, const char* first, const char* second) {
  const Json* src = &args;
  for (const char* key : {"value", "size", "position"})
    if (args.is_object() && args.contains(key) && args[key].is_object()) src = &args[key];
  if (!src->is_object() || !src->contains(first) || !src->contains(second)) return std::nullopt;
  if (!(*src)[first].is_number() || !(*src)[second].is_number()) return std::nullopt;
  Pair p{(*src)[first].get<double>(), (*src)[second].get<double>(), ""};
  if (src->contains("type") && (*src)["type"].is_string()) p.type = (*src)["type"].get<std::string>();
  else if (args.contains("type") && args["type"].is_string()) p.type = args["type"].get<std::string>();
  return p;
}

std::optional<bool> read_flag(const Json& args) {
  for (const char* key : {"value", "ignore", "enabled"})
    if (args.is_object() && args.contains(key) && args[key].is_boolean()) return args[key].get<bool>();
  if (args.is_boolean()) return args.get<bool>();
  return std::nullopt;
}

class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(std::shared_ptr<std::atomic<Shell*>> alive) : alive_(std::move(alive)) {}
  bool emit(std::string_view event, const Json& payload) override {
    if (!alive_->load()) return false;
    post_to_main([alive = alive_, event = std::string(event), payload] {
      if (Shell* shell = alive->load()) shell->dispatch_event(event, payload);
    });
    return true;
  }

 private:
  std::shared_ptr<std::atomic<Shell*>> alive_;
};
}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, delete_posted);
}

struct Shell::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Shell* shell = nullptr;
  int last_x = INT32_MIN, last_y = INT32_MIN;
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

struct ShellCallbacks {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Shell::Window*>(data);
    on_window_close_requested(*w->shell, w->label);
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Shell::Window*>(data);
    if (!gtk_widget_get_visible(widget)) return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    int scale = gtk_widget_get_scale_factor(widget);
    x *= scale;
    y *= scale;
    if (x != w->last_x || y != w->last_y) {
      w->last_x = x;
      w->last_y = y;
      w->shell->dispatch_event(kWindowMovedEvent, Json{{"x", x}, {"y", y}}, w->label);
    }
    return FALSE;
  }

  static void on_realize(GtkWidget* widget, gpointer) {
    // No maximise: every window-manager function except that one.
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
      gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
  }

  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer) {
    if ((ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
      gtk_window_unmaximize(GTK_WINDOW(widget));
    return FALSE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Shell::Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_json(value, 0);
    std::string json_text = text ? text : "";
    g_free(text);
    w->shell->handle_message(*w, json_text);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Shell::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links meant for a new window go to the default browser when the opener admits them.
      if (w->shell->manifest_.capability.url_allowed(uri)) {
        const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
        GError* err = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           nullptr, &err)) {
          log::error(kTarget, "failed to open {}: {}", uri, err->message);
          g_error_free(err);
        }
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_app_uri(uri)) return FALSE;
    log::debug(kTarget, "navigation to {} refused in window '{}'", uri, w->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    // Only automation sessions close a view; ending the session ends the application.
    auto* shell = static_cast<Shell*>(data);
    log::info(kTarget, "automation session closed the main view");
    shell->quit();
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = shell->manifest_.assets.serve(path ? path : "/");
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(served->bytes.data(),
                                                               static_cast<gssize>(served->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
    soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    return shell->web_view("main");
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Orevani");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  static void on_activate(GApplication*, gpointer data) { static_cast<Shell*>(data)->on_activate(); }

  static gboolean on_signal(gpointer data) {
    static_cast<Shell*>(data)->quit();
    return G_SOURCE_CONTINUE;
  }
};

Shell::Shell(AppContext& ctx, ipc::Dispatcher& dispatcher, const AppManifest& manifest, ShellOptions options)
    : ctx_(ctx),
      dispatcher_(dispatcher),
      manifest_(manifest),
      options_(std::move(options)),
      alive_(std::make_shared<std::atomic<Shell*>>(this)) {}

Shell::~Shell() {
  alive_->store(nullptr);
  if (app_) g_object_unref(app_);
}

std::shared_ptr<EventSink> Shell::event_sink() { return std::make_shared<ShellEventSink>(alive_); }

int Shell::run(std::function<TextResult<void>()> on_ready) {
  on_ready_ = std::move(on_ready);
  app_ = gtk_application_new(manifest_.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(ShellCallbacks::on_activate), this);
  g_unix_signal_add(SIGTERM, ShellCallbacks::on_signal, this);
  g_unix_signal_add(SIGINT, ShellCallbacks::on_signal, this);
  // Our own arguments ("--autostarted", and whatever a WebDriver adds) are not GApplication options.
  char* argv[] = {const_cast<char*>(options_.args.empty() ? "orevani" : options_.args[0].c_str()), nullptr};
  return g_application_run(G_APPLICATION(app_), 1, argv);
}

void Shell::quit() {
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void Shell::on_activate() {
  if (ready_ran_) {
    on_reopen(*this);
    return;
  }
  ready_ran_ = true;
  g_application_hold(G_APPLICATION(app_));
  if (on_ready_) {
    if (auto r = on_ready_(); !r) {
      log::error("taliro_lib", "error while running application: {}", r.error());
      std::fprintf(stderr, "error while running application: %s\n", r.error().c_str());
      std::fflush(stderr);
      log::detach_all();
      _exit(1);
    }
  }
}

void Shell::ensure_web_context() {
  if (web_context_) return;
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(), ShellCallbacks::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), this);
  }
}

TextResult<void> Shell::create_window(const WindowSpec& desc) {
  if (!app_) return std::unexpected(std::string("the application is not running"));
  ensure_web_context();
  auto w = std::make_unique<Window>();
  w->label = desc.label;
  w->shell = this;

  GtkWidget* window = gtk_application_window_new(app_);
  if (!window) return std::unexpected(fmt::format("failed to create window '{}'", desc.label));
  gtk_window_set_title(GTK_WINDOW(window), desc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), desc.width, desc.height);
  gtk_window_set_resizable(GTK_WINDOW(window), desc.resizable);
  if (desc.min_size) {
    GdkGeometry hints{};
    hints.min_width = desc.width;
    hints.min_height = desc.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), desc.decorated);
  if (desc.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  if (desc.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  }
  if (desc.transparent) {
    gtk_widget_set_app_paintable(window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, rgba);
  }
  if (!desc.maximizable) {
    g_signal_connect(window, "realize", G_CALLBACK(ShellCallbacks::on_realize), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(ShellCallbacks::on_state), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = std::string(kBridgeScript);
  const std::string marker = "__OREVANI_LABEL__";
  script.replace(script.find(marker), marker.size(), js_literal(Json(desc.label)));
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(ShellCallbacks::on_script_message), w.get());
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  bool automated = options_.automation;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automated ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (desc.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), nullptr);
  if (automated && desc.label == "main") g_signal_connect(view, "close", G_CALLBACK(ShellCallbacks::on_view_close), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), w.get());

  w->window = window;
  w->view = view;
  std::string uri = std::string(kPageOrigin) + desc.route;
  webkit_web_view_load_uri(view, uri.c_str());
  windows_.emplace(desc.label, std::move(w));
  return {};
}

TextResult<void> Shell::create_main_window() {
  WindowSpec desc{.label = "main", .route = "/", .title = "Orevani", .width = 950, .height = 570};
  desc.maximizable = false;
  desc.min_size = true;
  return create_window(desc);
}

TextResult<void> Shell::create_widget_window() {
  if (has_window("widget")) {
    log::debug("taliro_lib", "create_widget_window: ウィジェットは既に存在するためスキップ");
    return {};
  }
  WindowSpec desc{.label = "widget", .route = "/#/widget", .title = "Orevani Widget", .width = 200, .height = 30};
  desc.decorated = false;
  desc.transparent = true;
  desc.always_on_top = true;
  desc.skip_taskbar = true;
  desc.maximizable = false;
  auto r = create_window(desc);
  if (r) log::info("taliro_lib", "ウィジェットウィンドウを作成しました");
  return r;
}

Shell::Window* Shell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool Shell::has_window(std::string_view label) const { return find(label) != nullptr; }
WebKitWebView* Shell::web_view(std::string_view label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}
GtkWidget* Shell::window_widget(std::string_view label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}

void Shell::show_main_window() {
  Window* w = find("main");
  if (!w) {
    log::error("taliro_lib::tray", "Main window 'main' not found");
    return;
  }
  gtk_window_deiconify(GTK_WINDOW(w->window));
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  set_activation_policy(platform::ActivationPolicy::Regular);
}

void Shell::hide_main_window() {
  Window* w = find("main");
  if (!w) return;
  gtk_widget_hide(w->window);
  set_activation_policy(platform::ActivationPolicy::Accessory);
}

void Shell::hide_window(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

void Shell::set_activation_policy(platform::ActivationPolicy) {
  // X11 has no per-application task-switcher entry to drop; the hidden window is already gone from it.
}

TextResult<std::filesystem::path> Shell::resource_path(std::string_view relative) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("executable path unavailable: {}", ec.message()));
  auto installed = exe.parent_path().parent_path();
  if (std::filesystem::is_directory(installed / "resources", ec)) return installed / relative;
  return std::filesystem::path(OREVANI_SOURCE_DIR) / relative;
}

void Shell::dispatch_event(std::string_view event, const Json& payload, std::string_view only_label) {
  std::string script = fmt::format("window.__OREVANI__ && window.__OREVANI__.__dispatch({});",
                                   js_literal(Json{{"event", event}, {"payload", payload}}));
  for (const auto& [label, w] : windows_) {
    if (!only_label.empty() && label != only_label) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void Shell::reply(const std::string& label, const Json& id, const ipc::CommandOutput& out) {
  Window* w = find(label);
  if (!w) return;
  Json message = out ? Json{{"id", id}, {"ok", *out}} : Json{{"id", id}, {"error", out.error()}};
  std::string script = fmt::format("window.__OREVANI__ && window.__OREVANI__.__reply({});", js_literal(message));
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Shell::handle_message(Window& w, const std::string& json_text) {
  Json message = Json::parse(json_text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id")) {
    log::warn(kTarget, "malformed message from window '{}' ignored", w.label);
    return;
  }
  Json id = message["id"];
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    reply(w.label, id, std::unexpected(std::string("invalid invoke message: missing command name")));
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::object();

  if (cmd.starts_with("plugin:")) {
    const char* uri = webkit_web_view_get_uri(w.view);
    bool local = uri && is_app_uri(uri);
    if (auto allowed = manifest_.capability.check(cmd, w.label, local); !allowed) {
      reply(w.label, id, std::unexpected(allowed.error()));
      return;
    }
    handle_shell_command(w, id, cmd, args);
    return;
  }

  // Command bodies never run on this thread: a body waiting on the database or an engine must not
  // freeze the windows. The answer comes back here.
  auto alive = alive_;
  std::string label = w.label;
  ipc::Responder respond = [alive, label, id](ipc::CommandOutput out) {
    post_to_main([alive, label, id, out = std::move(out)] {
      if (Shell* shell = alive->load()) shell->reply(label, id, out);
    });
  };
  auto task = [this, cmd, args, respond]() mutable {
    if (!dispatcher_.invoke(cmd, args, respond)) respond(std::unexpected(ipc::Dispatcher::not_found_text(cmd)));
  };
  if (ctx_.runtime) ctx_.runtime->spawn(std::move(task));
  else std::thread(std::move(task)).detach();
}

void Shell::handle_shell_command(Window& caller, const Json& id, const std::string& cmd, const Json& args) {
  auto fail = [&](std::string text) { reply(caller.label, id, std::unexpected(std::move(text))); };
  auto ok = [&](Json value) { reply(caller.label, id, std::move(value)); };

  Window* target = &caller;
  if (args.is_object() && args.contains("label") && args["label"].is_string()) {
    target = find(args["label"].get<std::string>());
    if (!target) return fail(fmt::format("window not found: {}", args["label"].get<std::string>()));
  }
  GtkWindow* win = GTK_WINDOW(target->window);
  int scale = std::max(1, gtk_widget_get_scale_factor(target->window));

  if (cmd == "plugin:event|emit") {
    if (!args.contains("event") || !args["event"].is_string()) return fail("invalid args `event` for command emit");
    ctx_.events->emit(args["event"].get<std::string>(), args.value("payload", Json()));
    return ok(Json());
  }
  if (cmd == "plugin:event|emit_to") {
    if (!args.contains("event") || !args["event"].is_string()) return fail("invalid args `event` for command emit_to");
    std::string to = args.contains("target") && args["target"].is_string() ? args["target"].get<std::string>() : "";
    dispatch_event(args["event"].get<std::string>(), args.value("payload", Json()), to);
    return ok(Json());
  }
  if (cmd == "plugin:event|listen") return ok(Json(next_listener_id_++));
  if (cmd == "plugin:event|unlisten") return ok(Json());
  if (cmd == "plugin:window|outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return ok(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (cmd == "plugin:window|inner_size" || cmd == "plugin:window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return ok(Json{{"width", width * scale}, {"height", height * scale}});
  }
  if (cmd == "plugin:window|scale_factor") return ok(Json(static_cast<double>(scale)));
  if (cmd == "plugin:window|is_visible") return ok(Json(static_cast<bool>(gtk_widget_get_visible(target->window))));
  if (cmd == "plugin:window|title") return ok(Json(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : "")));
  if (cmd == "plugin:window|set_size") {
    auto size = read_pair(args, "width", "height");
    if (!size || size->a <= 0 || size->b <= 0) return fail("invalid args `value` for command set_size");
    double f = size->type == "Physical" ? 1.0 / scale : 1.0;
    int width = static_cast<int>(std::lround(size->a * f));
    int height = static_cast<int>(std::lround(size->b * f));
    gtk_widget_set_size_request(GTK_WIDGET(target->view), -1, -1);
    gtk_window_resize(win, width, height);
    return ok(Json());
  }
  if (cmd == "plugin:window|set_position") {
    auto pos = read_pair(args, "x", "y");
    if (!pos) return fail("invalid args `value` for command set_position");
    double f = pos->type == "Logical" ? 1.0 : 1.0 / scale;
    gtk_window_move(win, static_cast<int>(std::lround(pos->a * f)), static_cast<int>(std::lround(pos->b * f)));
    return ok(Json());
  }
  if (cmd == "plugin:window|set_ignore_cursor_events") {
    auto flag = read_flag(args);
    if (!flag) return fail("invalid args `value` for command set_ignore_cursor_events");
    GdkWindow* gdk = gtk_widget_get_window(target->window);
    if (!gdk) return fail("window is not realized");
    if (*flag) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return ok(Json());
  }
  if (cmd == "plugin:window|start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(target->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
    return ok(Json());
  }
  if (cmd == "plugin:opener|open_url") {
    std::string url = args.is_object() && args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    if (url.empty()) return fail("invalid args `url` for command open_url");
    if (!manifest_.capability.url_allowed(url)) return fail(fmt::format("Not allowed to open url {}", url));
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &err)) {
      std::string text = err->message;
      g_error_free(err);
      return fail(text);
    }
    return ok(Json());
  }
  fail(ipc::Dispatcher::not_found_text(cmd));
}

}  // namespace orevani::shell
