// The baselines for the launcher's window: a plain WebKitGTK window of the same size and background
// colour with one script message handler that answers at once.
//   bare_view_ipc              a tiny page of its own that asks once at load
//   bare_view_ipc --page DIR   the launcher's page, served from DIR on app://localhost/, its commands
//                              answered inside the page with fixed answers (a signed-out player)
//   --painted | --composited   the render mode: painted never composites (as the launcher where no GPU
//                              renders); composited keeps the web view's default
// The program prints "answered" when the page has its first answer (the tiny page) or asks for the
// product list (the launcher's page), then stays open until ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr const char* kPage =
    "<!doctype html><html><body style='margin:0;background:#336699;color:#fff;font:32px sans-serif'>"
    "<p>bare view</p><script>"
    "window.webkit.messageHandlers.ipc.postMessage('first').then(function () {"
    "  window.webkit.messageHandlers.done.postMessage('answered'); });"
    "</script></body></html>";

// The page's global object with answers fixed in advance: no round trip to the program.
constexpr const char* kStub = R"JS(
(function () {
  var answers = {
    settings_get: { folders: {}, auto_update: true, limit_kb: 0, autostart: false, released: {} },
    client_info: { version: '1.0.0', updated: false, note: null },
    session: null,
    list_products: [
      { id: 'quillmar', name: 'Quillmar', released: true, shown: true, appeal: false },
      { id: 'racing', name: 'Quillmar Racing', released: false, shown: true, appeal: false },
      { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: false, appeal: false }],
    status: { state: 'install', busy: false, version: '1.0.0', installed: null, notes: '', size: 50331648,
              download: 50331648, files: 3, folder: '/tmp/Quillmar', can_uninstall: false },
    news: { releases: [] },
    game_running: false,
    job_control: null,
  };
  var told = false;
  window.__QLM__ = { core: {
    invoke: function (cmd) {
      if (cmd === 'list_products' && !told) {
        told = true;
        window.webkit.messageHandlers.done.postMessage('answered');
      }
      return Promise.resolve(answers[cmd] === undefined ? null : answers[cmd]);
    },
  }, event: { listen: function () { return Promise.resolve(function () {}); } } };
})();
)JS";

const char* content_type(const std::string& path) {
  auto ends = [&](const char* s) {
    const std::size_t n = std::strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".webp")) return "image/webp";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::string page_dir;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  const std::string file = page_dir + path;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  bool painted = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) page_dir = argv[++i];
    else if (std::strcmp(argv[i], "--painted") == 0) painted = true;
    else if (std::strcmp(argv[i], "--composited") == 0) painted = false;
    else return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The launcher's background colour, so only the page's own drawing counts as painted.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #15120e; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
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
  if (!page_dir.empty()) {
    WebKitUserScript* stub = webkit_user_script_new(kStub, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, stub);
    webkit_user_script_unref(stub);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "app", serve, nullptr, nullptr);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  if (painted)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background{0x15 / 255.0, 0x12 / 255.0, 0x0e / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  if (page_dir.empty())
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_main();
  return 0;
}
