#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"

namespace orevani::platform {

namespace {

// A daemon that announces "body-markup" reads the body as markup; ours are plain text, and an
// error text from a service may hold "<" or "&" (an HTML error page, say) that must show as written.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

std::string escape_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = escaped ? escaped : "";
  g_free(escaped);
  return out;
}

}  // namespace

void LibnotifyNotifier::show(const std::string& title, const std::string& body, const std::string& sound) {
  // The bus carries UTF-8 only, and the markup escape expects it: a broken byte (a server's reply, a
  // file name) would cost the whole text.
  auto task = [title = make_valid_utf8(title), body = make_valid_utf8(body), sound] {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Orevani"); });
    if (!ready) return;
    const std::string shown_body = server_reads_body_markup() ? escape_markup(body) : body;
    NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    // "Default" is the usual message sound of the desktop's sound theme.
    if (!sound.empty())
      notify_notification_set_hint_string(n, "sound-name", sound == "Default" ? "message-new-instant" : sound.c_str());
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      log::warn(log_target::kNotifier, "通知の表示に失敗: {}", error ? error->message : "");
      if (error) g_error_free(error);
    }
    g_object_unref(G_OBJECT(n));
  };
  if (runtime_) runtime_->spawn_blocking(std::move(task));
  else task();
}

}  // namespace orevani::platform
