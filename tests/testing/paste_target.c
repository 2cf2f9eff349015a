/* A window with one text entry, for output tests: title from argv[1]; the entry's text is written
   to the file argv[2] on every change; with argv[3], that text is put on the clipboard at start
   (so the clipboard has an owner of its own, as a user's would). */
#include <gtk/gtk.h>
#include <stdio.h>

static const char *out_path;

static void on_changed(GtkEditable *editable, gpointer data) {
  (void)data;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", out_path);
  FILE *f = fopen(tmp, "w");
  if (!f) return;
  fputs(gtk_entry_get_text(GTK_ENTRY(editable)), f);
  fclose(f);
  rename(tmp, out_path);
}

/* Keys reach the entry from here on: "<argv[2]>.focus" says so to the test. */
static gboolean on_focus_in(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  char path[4096];
  snprintf(path, sizeof path, "%s.focus", out_path);
  FILE *f = fopen(path, "w");
  if (f) fclose(f);
  return FALSE;
}

int main(int argc, char **argv) {
  /* Without the accessibility bridge: its registration waits on the accessibility bus, and a busy
     bus held the window seconds behind the keys the tests send it. */
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  out_path = argv[2];
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget *entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 3) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), argv[3], -1);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(window));
  FILE *ready = fopen(out_path, "w");
  if (ready) fclose(ready);
  gtk_main();
  return 0;
}
