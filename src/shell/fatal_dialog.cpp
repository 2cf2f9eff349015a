// The dialog that tells a user who started the application from a menu why nothing appeared.
#include "core/logging.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

void show_fatal_error(const std::string& text, bool automated, std::chrono::seconds limit) {
  // Under WebDriver nobody is there to close it; the log and stderr carry the text.
  if (automated || !gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Orevani");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Ends by itself, so an exit is never held up by a dialog nobody sees.
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer d) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
        return G_SOURCE_REMOVE;
      },
      dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response != GTK_RESPONSE_DELETE_EVENT || g_main_context_find_source_by_id(nullptr, timer))
    g_source_remove(timer);
  gtk_widget_destroy(dialog);
}

}  // namespace orevani::shell
