// Saves a rectangle of the X screen as a PNG, for the README's picture (scripts/screenshot).
//
//   screen_grab OUT.png X Y WIDTH HEIGHT
//
// The rectangle is clipped to the screen. Exit status 0 once the file is written.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OUT.png X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screen_grab: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int screen_w = gdk_window_get_width(root);
  const int screen_h = gdk_window_get_height(root);
  const int x = std::clamp(std::atoi(argv[2]), 0, screen_w - 1);
  const int y = std::clamp(std::atoi(argv[3]), 0, screen_h - 1);
  const int w = std::clamp(std::atoi(argv[4]), 1, screen_w - x);
  const int h = std::clamp(std::atoi(argv[5]), 1, screen_h - y);

  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
  if (!shot) {
    std::fprintf(stderr, "screen_grab: the screen could not be read\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, "compression", "9", nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "screen_grab: %s\n", error ? error->message : "the file could not be written");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
