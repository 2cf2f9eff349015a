// Native menus: the tray icon with its menu (exported over D-Bus by the indicator) and popup menus
// over a window. Rows are built from the core's menu model; a chosen row reports its id.
#include <libayatana-appindicator/app-indicator.h>

#include "core/log_targets.h"
#include "core/logging.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

namespace {
constexpr std::string_view kTrayTarget = log_target::kTray;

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

void on_tray_connection(AppIndicator*, gboolean connected, gpointer) {
  if (connected) log::info(kTrayTarget, "トレイホストに接続しました");
  else log::warn(kTrayTarget, "トレイホストが見つかりません（トレイメニューはD-Busでのみ提供されます）");
}
}  // namespace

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
        // The request comes from the page, not from a GTK event: stand in the right click it answers.
        GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
        click->button.window = GDK_WINDOW(g_object_ref(gdk));
        click->button.x = px;
        click->button.y = py;
        click->button.button = 3;
        click->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(click, pointer);
        gtk_menu_popup_at_pointer(GTK_MENU(s.popup_), click);
        gdk_event_free(click);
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
