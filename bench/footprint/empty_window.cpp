// The floor under the application's footprint: one window with one web view showing an empty page,
// with the web engine set up as the application sets it (the same environment, hardware
// acceleration off, the same cache model and memory-pressure settings). Runs until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.h"
#include "shell/web_engine_env.h"

int main(int argc, char** argv) {
  orevani::shell::apply_web_engine_environment();
  gtk_init(&argc, &argv);

  WebKitWebContext* context = orevani::shell::new_lean_web_context();
  WebKitSettings* settings = orevani::shell::new_lean_web_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "empty web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 950, 570);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><title>empty</title>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
