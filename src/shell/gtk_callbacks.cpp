// GTK and WebKit signal handlers: window close, move and maximise, page messages, navigation
// policy, the application scheme, automation sessions, activation and Unix signals.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/logging.h"
#include "core/text.h"
#include "shell/invoke_message.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

gboolean ShellCallbacks::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  if (w->shell->options_.on_close_requested) w->shell->options_.on_close_requested(*w->shell, w->label);
  return TRUE;
}

gboolean ShellCallbacks::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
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

gboolean ShellCallbacks::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  if (!w->place_on_map) return FALSE;
  const auto [x, y] = *w->place_on_map;
  w->place_on_map.reset();
  // A window manager may have placed the window its own way at the map; a move of a mapped
  // window is one it honours.
  int at_x = 0, at_y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_root_origin(gdk, &at_x, &at_y);
  if (at_x != x || at_y != y) gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

void ShellCallbacks::on_realize(GtkWidget* widget, gpointer) {
  // No maximise: every window-manager function except that one.
  if (GdkWindow* gdk = gtk_widget_get_window(widget))
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

gboolean ShellCallbacks::on_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer) {
  if ((ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
    gtk_window_unmaximize(GTK_WINDOW(widget));
  return FALSE;
}

namespace {

// Takes a JS value out of the message object; the caller unrefs it.
JSCValue* property(JSCValue* object, const char* name) { return jsc_value_object_get_property(object, name); }

// The whole text, NUL characters included: a name cut at one would name another command.
std::string js_string(JSCValue* v) {
  GBytes* bytes = jsc_value_to_string_as_bytes(v);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out = data ? std::string(data, size) : std::string();
  g_bytes_unref(bytes);
  return out;
}

// Only what names the call is read here, on the main thread; the arguments' text is decoded by
// a worker. The page's bridge sends {id, cmd, argsJson, size}; a plain {id, cmd, args} object
// is serialised here.
RawInvoke read_invoke(JSCValue* message) {
  RawInvoke raw;
  if (!jsc_value_is_object(message)) return raw;
  if (JSCValue* id = property(message, "id")) {
    if (jsc_value_is_number(id)) {
      const double d = jsc_value_to_double(id);
      raw.id = d == static_cast<double>(static_cast<std::int64_t>(d)) ? Json(static_cast<std::int64_t>(d)) : Json(d);
    } else if (jsc_value_is_string(id)) {
      raw.id = Json(js_string(id));
    }
    g_object_unref(id);
  }
  if (JSCValue* cmd = property(message, "cmd")) {
    if (jsc_value_is_string(cmd)) raw.cmd = js_string(cmd);
    g_object_unref(cmd);
  }
  if (JSCValue* size = property(message, "size")) {
    if (jsc_value_is_number(size)) raw.declared_size = static_cast<std::size_t>(std::max(0.0, jsc_value_to_double(size)));
    g_object_unref(size);
  }
  if (raw.declared_size > kMaxMessageChars) return raw;  // refused unread by the decoder
  if (JSCValue* text = property(message, "argsJson"); text && jsc_value_is_string(text)) {
    raw.args_json = js_string(text);
    g_object_unref(text);
  } else {
    if (text) g_object_unref(text);
    if (JSCValue* args = property(message, "args"); args && !jsc_value_is_undefined(args)) {
      char* json = jsc_value_to_json(args, 0);
      if (json) {
        raw.args_json = std::string(json);
        g_free(json);
      } else {
        jsc_context_clear_exception(jsc_value_get_context(args));
        raw.unreadable = "the arguments cannot be serialised (a cycle, a function or a lone surrogate)";
      }
      g_object_unref(args);
    } else if (args) {
      g_object_unref(args);
    }
  }
  return raw;
}

}  // namespace

void ShellCallbacks::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  w->shell->handle_message(*w, read_invoke(webkit_javascript_result_get_js_value(result)));
}

// The widget's polls: the message is the command's name alone, the answer the bridge's answer
// text, returned in the same round trip.
gboolean ShellCallbacks::on_polled_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  const ipc::CommandOutput out =
      jsc_value_is_string(value) ? w->shell->answer_polled(js_string(value), Json::object())
                                 : std::unexpected(std::string(kMissingCommandName));
  const std::string answer = reply_message(Json(), out);
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

gboolean ShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links meant for a new window go to the default browser when the opener admits them.
    if (w->shell->manifest_.capability.url_allowed(uri)) {
      if (auto opened = open_in_browser(uri); !opened)
        log::error(kTarget, "failed to open {}: {}", echo_value(uri), opened.error());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_uri(uri)) return FALSE;
  log::debug(kTarget, "navigation to {} refused in window '{}'", echo_value(uri), w->label);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean ShellCallbacks::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
  return TRUE;
}

void ShellCallbacks::on_view_close(WebKitWebView*, gpointer data) {
  // Only automation sessions close a view; ending the session ends the application.
  auto* shell = static_cast<Shell*>(data);
  log::info(kTarget, "automation session closed the main view");
  shell->quit();
}

void ShellCallbacks::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = shell->manifest_.assets.serve(path ? path : "/");
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The decompressed bytes live as long as the stream that WebKit reads.
  const auto size = static_cast<gint64>(served->bytes.size());
  auto* owned = new std::vector<unsigned char>(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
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

WebKitWebView* ShellCallbacks::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  return shell->web_view("main");
}

void ShellCallbacks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Orevani");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void ShellCallbacks::on_activate(GApplication*, gpointer data) { static_cast<Shell*>(data)->on_activate(); }

gboolean ShellCallbacks::on_signal(gpointer data) {
  static_cast<Shell*>(data)->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace orevani::shell
