#include "shell/notice_dialog.h"

#include "shell/shell_internal.h"

namespace orevani::shell {

namespace {
void on_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }
}  // namespace

void show_notice_dialog(const std::string& title, const std::string& text, bool automated) {
  if (automated) return;
  post_to_main([title, text] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s",
                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orevani");
    // The main window may be hidden (a start into the tray): the dialog stands on its own.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_widget_show(dialog);
  });
}

}  // namespace orevani::shell
