// The baseline: a plain WebKitGTK window loading a tiny page, printing "loaded" when it has.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main() {
  // Without a display, initialisation fails and the exit code 1 lets window_start_bench count the
  // start as not loaded.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     // "load-changed" fires for several stages of the load; only the finished one
                     // prints and quits.
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::printf("loaded\n");
                     // Flushing sends the line out before the main loop ends, so the parent sees
                     // "loaded" in the output.
                     std::fflush(stdout);
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>bare</p>", "about:blank");
  gtk_main();
  return 0;
}
