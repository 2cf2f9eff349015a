// What reaches the notification daemon of the session (scripts/test-env starts one), read off the
// bus by a second connection that becomes a monitor of the Notify calls.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coordinator/processing.h"
#include "platform/linux/libnotify_notifier.h"
#include "testing/wait.h"

namespace orevani {
namespace {

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notes;  // summary, body
  std::vector<std::pair<std::string, std::string>> list() {
    std::lock_guard lock(mutex);
    return notes;
  }
};

// The filter's share of the record. The filter runs on GDBus's own thread and may run once more
// after its removal, so the share outlives every connection: it exists before any thread starts
// and is set and read under its lock, the one hand-over between the threads that
// ThreadSanitizer sees (GLib's own locks are invisible to it).
struct Share {
  std::mutex mutex;
  std::shared_ptr<Seen> seen;
  std::shared_ptr<Seen> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};
Share g_share;

GDBusMessage* record_notify(GDBusConnection*, GDBusMessage* message, gboolean, gpointer data) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_member(message), "Notify") != 0)
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
    const gchar* summary = nullptr;
    const gchar* text = nullptr;
    g_variant_get_child(body, 3, "&s", &summary);
    g_variant_get_child(body, 4, "&s", &text);
    const auto seen = static_cast<Share*>(data)->get();
    if (!seen) return message;
    std::lock_guard lock(seen->mutex);
    seen->notes.emplace_back(summary, text);
  }
  // A monitor never answers: the call is the daemon's.
  g_object_unref(message);
  return nullptr;
}

class LibnotifyNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run under scripts/test-env)";
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    GVariant* caps = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!caps) {
      const std::string why = error->message;
      g_error_free(error);
      GTEST_SKIP() << "no notification daemon: " << why;
    }
    GVariant* list = g_variant_get_child_value(caps, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      const gchar* cap = nullptr;
      g_variant_get_child(list, i, "&s", &cap);
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    }
    g_variant_unref(list);
    g_variant_unref(caps);

    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(address) << error->message;
    monitor = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_TRUE(monitor) << error->message;
    {
      std::lock_guard lock(g_share.mutex);
      g_share.seen = seen;
    }
    g_dbus_connection_add_filter(monitor, record_notify, &g_share, nullptr);
    const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Notifications',member='Notify'", nullptr};
    GVariant* became = g_dbus_connection_call_sync(monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                   g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                   5000, nullptr, &error);
    ASSERT_TRUE(became) << error->message;
    g_variant_unref(became);
  }
  void TearDown() override {
    if (!monitor) return;
    g_dbus_connection_close_sync(monitor, nullptr, nullptr);
    g_object_unref(monitor);
  }

  bool markup = false;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  GDBusConnection* monitor = nullptr;
};

TEST_F(LibnotifyNotifierTest, AServiceErrorTextShowsAsWrittenBesideOurOwnText) {
  platform::LibnotifyNotifier notifier(nullptr);  // shown on this thread
  // An HTML error page from a proxy, an ampersand and an entity that must stay as typed.
  const std::string detail = "APIエラー: Whisper API エラー (HTTP 502): <html><b>Bad Gateway</b> R&D &amp; co</html>";
  show_error_notification(&notifier, TranscriptionErrorKind::ApiError, "en", &detail);
  ASSERT_TRUE(test::eventually([&] { return !seen->list().empty(); }, std::chrono::seconds(10)));
  const auto notes = seen->list();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "API Error");
  // A daemon that reads markup gets the text escaped; one that does not, as it is.
  EXPECT_EQ(notes[0].second,
            "Please check your API key\n\n" +
                (markup ? std::string("APIエラー: Whisper API エラー (HTTP 502): &lt;html&gt;&lt;b&gt;Bad "
                                      "Gateway&lt;/b&gt; R&amp;D &amp;amp; co&lt;/html&gt;")
                        : detail));
}

// The bus carries only UTF-8 (and GLib's markup escaping expects it): a broken byte in a title or
// a body, from a server's reply or a file name, shows as U+FFFD instead of losing the notification.
TEST_F(LibnotifyNotifierTest, BrokenBytesShowAsReplacementCharacters) {
  platform::LibnotifyNotifier notifier(nullptr);  // shown on this thread
  notifier.show("Ollama \xff", "HTTP 500: a\xc3" "(b \xfe", "Default");
  ASSERT_TRUE(test::eventually([&] { return !seen->list().empty(); }, std::chrono::seconds(10)));
  const auto notes = seen->list();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "Ollama \uFFFD");
  EXPECT_EQ(notes[0].second, "HTTP 500: a\uFFFD(b \uFFFD");
}

}  // namespace
}  // namespace orevani
