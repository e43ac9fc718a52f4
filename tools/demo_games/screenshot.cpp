// demo_screenshot FILE.png: saves the whole X screen named by DISPLAY as a PNG, so a launcher started
// under a virtual display can be looked at afterwards.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_screenshot FILE.png\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "demo_screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "demo_screenshot: %s\n", error ? error->message : "the screen could not be read");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
