// Building windows: the web context with the application scheme, a window with its web view and
// injected bridge, the main and widget windows, and finding, showing and hiding them.
#include "core/log_targets.h"
#include "core/logging.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

namespace {
constexpr const char* kHandlerName = "orevani";
// The widget's polls take a handler that answers in the same round trip (no script evaluated
// for the answer): the idle application's main cost.
constexpr const char* kPolledHandlerName = "orevaniPolled";
constexpr std::string_view kBridgeScript =
#include "shell/bridge.js.inc"
    ;
}  // namespace

WebKitWebContext* new_lean_web_context() {
  // Once the pages have loaded, the web process gives back what loading them used (caches,
  // garbage, freed heap): the conservative threshold sits below the pages' resting size, so the
  // first check after start-up releases once; the strict one is left for heavy use. Nothing is
  // ever killed.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // Our pages are the application's own, loaded once: no back-forward or large memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebKitSettings* new_lean_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void Shell::ensure_web_context() {
  if (web_context_) return;
  web_context_ = new_lean_web_context();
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
  if (!require_main_thread("Shell::create_window")) return std::unexpected(std::string("not on the main thread"));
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
  const std::string limit_marker = "__OREVANI_MAX_MESSAGE_CHARS__";
  script.replace(script.find(limit_marker), limit_marker.size(), std::to_string(kMaxMessageChars));
  const std::string polled_marker = "__OREVANI_POLLED_COMMANDS__";
  Json polled = Json::array();
  for (std::string_view name : ipc::Dispatcher::kPolledCommands) polled.push_back(std::string(name));
  script.replace(script.find(polled_marker), polled_marker.size(), js_literal(polled));
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(ShellCallbacks::on_script_message), w.get());
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  std::string polled_signal = std::string("script-message-with-reply-received::") + kPolledHandlerName;
  g_signal_connect(content, polled_signal.c_str(), G_CALLBACK(ShellCallbacks::on_polled_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPolledHandlerName, nullptr);

  WebKitSettings* settings = new_lean_web_settings();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  bool automated = options_.automation;
  // Every later window shares the main window's web process (each keeps its own page, bridge
  // label and capability): one process instead of one per window.
  WebKitWebView* related = nullptr;
  if (desc.label != "main") {
    if (auto main = windows_.find("main"); main != windows_.end()) related = main->second->view;
  }
  // A related view brings its web context and automation along; naming them again is refused.
  auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, "settings", settings, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                      "user-content-manager", content, "settings", settings,
                                                      "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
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
  g_signal_connect(window, "map-event", G_CALLBACK(ShellCallbacks::on_map), w.get());

  w->window = window;
  w->view = view;
  std::string uri = std::string(kPageOrigin) + desc.route;
  webkit_web_view_load_uri(view, uri.c_str());
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(desc.label, std::move(w));
  }
  return {};
}

TextResult<void> Shell::create_main_window() {
  return on_main<TextResult<void>>([](Shell& s) -> TextResult<void> {
    WindowSpec desc{.label = "main", .route = "/", .title = "Orevani", .width = 950, .height = 570};
    desc.maximizable = false;
    desc.min_size = true;
    return s.create_window(desc);
  });
}

TextResult<void> Shell::create_widget_window() {
  return on_main<TextResult<void>>([](Shell& s) -> TextResult<void> {
    if (s.find("widget")) {
      log::debug(log_target::kApp, "create_widget_window: ウィジェットは既に存在するためスキップ");
      return {};
    }
    WindowSpec desc{.label = "widget", .route = "/#/widget", .title = "Orevani Widget", .width = 200, .height = 30};
    desc.decorated = false;
    desc.transparent = true;
    desc.always_on_top = true;
    desc.skip_taskbar = true;
    desc.maximizable = false;
    auto r = s.create_window(desc);
    if (r) log::info(log_target::kApp, "ウィジェットウィンドウを作成しました");
    return r;
  });
}

Shell::Window* Shell::find(std::string_view label) const {
  if (!require_main_thread("Shell::find")) return nullptr;
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool Shell::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.contains(label);
}
WebKitWebView* Shell::web_view(std::string_view label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}
GtkWidget* Shell::window_widget(std::string_view label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}

void Shell::show_main_window() {
  (void)on_main<TextResult<void>>([](Shell& s) -> TextResult<void> {
    Window* w = s.find("main");
    if (!w) {
      log::error(log_target::kTray, "Main window 'main' not found");
      return {};
    }
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    s.set_activation_policy(platform::ActivationPolicy::Regular);
    return {};
  });
}

void Shell::hide_main_window() {
  (void)on_main<TextResult<void>>([](Shell& s) -> TextResult<void> {
    Window* w = s.find("main");
    if (!w) return {};
    gtk_widget_hide(w->window);
    s.set_activation_policy(platform::ActivationPolicy::Accessory);
    return {};
  });
}

void Shell::hide_window(std::string_view label) {
  (void)on_main<TextResult<void>>([label = std::string(label)](Shell& s) -> TextResult<void> {
    if (Window* w = s.find(label)) gtk_widget_hide(w->window);
    return {};
  });
}

}  // namespace orevani::shell
