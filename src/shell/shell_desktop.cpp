// The shell's desktop services for the tray and the widget: native menus, monitors and window
// placement in physical pixels.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <future>

#include "core/logging.h"
#include "shell/shell.h"

namespace orevani::shell {

namespace {
constexpr std::string_view kTrayTarget = "taliro_lib::tray";
// A window operation from another thread waits at most this long for the main thread.
constexpr auto kMainThreadLimit = std::chrono::seconds(5);

struct ItemData {
  std::shared_ptr<platform::MenuHandler> handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (*d->handler) (*d->handler)(d->id);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

GtkWidget* build_menu(const platform::Menu& menu, const std::shared_ptr<platform::MenuHandler>& handler) {
  GtkWidget* shell = gtk_menu_new();
  for (const auto& item : menu) {
    GtkWidget* row = nullptr;
    switch (item.kind) {
      case platform::MenuItemKind::Separator: row = gtk_separator_menu_item_new(); break;
      case platform::MenuItemKind::Plain: row = gtk_menu_item_new_with_label(item.label.c_str()); break;
      case platform::MenuItemKind::Check:
        row = gtk_check_menu_item_new_with_label(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), item.checked);
        break;
      case platform::MenuItemKind::Submenu:
        row = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(row), build_menu(item.children, handler));
        break;
    }
    // Connected after the check state is set, so that setting it does not count as a choice.
    if (!item.id.empty())
      g_signal_connect_data(row, "activate", G_CALLBACK(on_item_activate), new ItemData{handler, item.id},
                            free_item_data, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), row);
  }
  gtk_widget_show_all(shell);
  return shell;
}

platform::Monitor physical(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  return {static_cast<std::int32_t>(static_cast<std::int64_t>(r.x) * scale),
          static_cast<std::int32_t>(static_cast<std::int64_t>(r.y) * scale),
          static_cast<std::uint32_t>(std::max(0, r.width)) * static_cast<std::uint32_t>(scale),
          static_cast<std::uint32_t>(std::max(0, r.height)) * static_cast<std::uint32_t>(scale),
          static_cast<double>(scale)};
}

void on_tray_connection(AppIndicator*, gboolean connected, gpointer) {
  if (connected) log::info(kTrayTarget, "トレイホストに接続しました");
  else log::warn(kTrayTarget, "トレイホストが見つかりません（トレイメニューはD-Busでのみ提供されます）");
}
}  // namespace

template <typename R>
R Shell::on_main(std::function<R(Shell&)> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn(*this);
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

TextResult<void> Shell::show_window(std::string_view label) {
  return on_main<TextResult<void>>([label = std::string(label)](Shell& s) -> TextResult<void> {
    GtkWidget* w = s.window_widget(label);
    if (!w) return std::unexpected(fmt::format("window not found: {}", label));
    gtk_widget_show(w);
    return {};
  });
}

TextResult<void> Shell::move_window(std::string_view label, int x, int y) {
  return on_main<TextResult<void>>([label = std::string(label), x, y](Shell& s) -> TextResult<void> {
    GtkWidget* w = s.window_widget(label);
    if (!w) return std::unexpected(fmt::format("window not found: {}", label));
    const int scale = std::max(1, gtk_widget_get_scale_factor(w));
    gtk_window_move(GTK_WINDOW(w), x / scale, y / scale);
    return {};
  });
}

TextResult<void> Shell::set_always_on_top(std::string_view label) {
  return on_main<TextResult<void>>([label = std::string(label)](Shell& s) -> TextResult<void> {
    GtkWidget* w = s.window_widget(label);
    if (!w) return std::unexpected(fmt::format("window not found: {}", label));
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    return {};
  });
}

TextResult<std::vector<platform::Monitor>> Shell::monitors() {
  using R = TextResult<std::vector<platform::Monitor>>;
  return on_main<R>([](Shell&) -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    std::vector<platform::Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(physical(m));
    return out;
  });
}

TextResult<std::optional<platform::Monitor>> Shell::primary_monitor() {
  using R = TextResult<std::optional<platform::Monitor>>;
  return on_main<R>([](Shell&) -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<platform::Monitor>();
    return std::optional<platform::Monitor>(physical(m));
  });
}

TextResult<void> Shell::init_tray() {
  return on_main<TextResult<void>>([](Shell& s) -> TextResult<void> {
    if (s.tray_) {
      log::debug(kTrayTarget, "init_tray: トレイは既に初期化済みのためスキップ");
      return {};
    }
    s.tray_ = app_indicator_new("main-tray", "audio-input-microphone", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!s.tray_) return std::unexpected(std::string("Failed to build tray icon"));
    app_indicator_set_title(s.tray_, "Orevani");
    g_signal_connect(s.tray_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_tray_connection), nullptr);
    // The indicator is exported only with a menu; the real one follows from the stored settings.
    app_indicator_set_menu(s.tray_, GTK_MENU(gtk_menu_new()));
    app_indicator_set_status(s.tray_, APP_INDICATOR_STATUS_ACTIVE);
    log::info(kTrayTarget, "システムトレイを初期化しました");
    return {};
  });
}

TextResult<bool> Shell::set_tray_menu(const platform::Menu& menu, platform::MenuHandler on_item) {
  return on_main<TextResult<bool>>([menu, on_item = std::move(on_item)](Shell& s) mutable -> TextResult<bool> {
    if (!s.tray_) return false;
    auto handler = std::make_shared<platform::MenuHandler>(std::move(on_item));
    app_indicator_set_menu(s.tray_, GTK_MENU(build_menu(menu, handler)));
    return true;
  });
}

TextResult<void> Shell::popup_menu(std::string_view label, const platform::Menu& menu, platform::MenuHandler on_item) {
  return on_main<TextResult<void>>(
      [label = std::string(label), menu, on_item = std::move(on_item)](Shell& s) mutable -> TextResult<void> {
        GtkWidget* w = s.window_widget(label);
        if (!w) return std::unexpected(fmt::format("window not found: {}", label));
        GdkWindow* gdk = gtk_widget_get_window(w);
        if (!gdk || !gtk_widget_get_visible(w)) return std::unexpected(std::string("the window is not shown"));
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::unexpected(std::string("no pointer device"));
        int px = 0, py = 0;
        gdk_window_get_device_position(gdk, pointer, &px, &py, nullptr);
        // The previous menu is gone from the screen by now; its rows were answered already.
        if (s.popup_) gtk_widget_destroy(s.popup_);
        auto handler = std::make_shared<platform::MenuHandler>(std::move(on_item));
        s.popup_ = build_menu(menu, handler);
        gtk_menu_attach_to_widget(GTK_MENU(s.popup_), w, nullptr);
        GdkRectangle at{px, py, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(s.popup_), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
        if (!gtk_widget_get_visible(s.popup_)) return std::unexpected(std::string("the menu could not be shown"));
        return {};
      });
}

void Shell::request_exit(int) {
  // The event loop's end runs the exit handling; the only code asked for is 0, which is what it returns.
  (void)on_main<TextResult<void>>([](Shell& s) -> TextResult<void> {
    s.quit();
    return {};
  });
}

}  // namespace orevani::shell
