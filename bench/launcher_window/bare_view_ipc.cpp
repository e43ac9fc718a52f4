// The baseline for the launcher's window: a plain WebKitGTK window of the same size with one script
// message handler that answers at once. Its tiny page asks once at load; the program prints
// "answered" when the page has the answer, then stays open until ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kPage =
    "<!doctype html><html><body style='margin:0;background:#336699;color:#fff;font:32px sans-serif'>"
    "<p>bare view</p><script>"
    "window.webkit.messageHandlers.ipc.postMessage('first').then(function () {"
    "  window.webkit.messageHandlers.done.postMessage('answered'); });"
    "</script></body></html>";

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "done");
  g_signal_connect(ucm, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "ok");
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(ucm, "script-message-received::done",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::printf("answered\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://bare.invalid/");
  gtk_main();
  return 0;
}
