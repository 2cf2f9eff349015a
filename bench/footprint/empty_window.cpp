// The floor under the application's footprint: one window with one web view showing an empty page,
// with the web engine set up as the application sets it (the same environment, hardware
// acceleration off, the same cache model and memory-pressure settings). Runs until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/web_engine_env.h"

int main(int argc, char** argv) {
  orevani::shell::apply_web_engine_environment();
  gtk_init(&argc, &argv);

  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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
