#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <mutex>

#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::platform {

void LibnotifyNotifier::show(const std::string& title, const std::string& body, const std::string& sound) {
  auto task = [title, body, sound] {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Orevani"); });
    if (!ready) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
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
