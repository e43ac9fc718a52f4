// The window host on WebKitGTK: one window whose web view shows the page from the asset store under
// app://localhost/, the command channel, events, and the facilities the program registered.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "core/build_config.hpp"
#include "platform/paths.hpp"
#include "shell/application.hpp"
#include "shell/autostart.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/host_commands.hpp"
#include "shell/page_message.hpp"
#include "shell/reload_budget.hpp"
#include "shell/render_policy.hpp"
#include "shell/restart.hpp"
#include "shell/single_instance.hpp"
#include "shell/worker_pool.hpp"


namespace qlm::shell {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kOrigin = "app://localhost/";
// How long the pool's work has to return after the window closed before the process ends without it.
constexpr std::chrono::milliseconds kCloseGrace{1000};
// How often a page whose web process ended is loaded again before the window shows a message instead,
// and how long a page has to run after a reload to have that budget back.
constexpr int kPageReloads = 3;
constexpr std::chrono::minutes kPageHealthyRun{1};

bool is_app_uri(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Why no display opened, as the start-failure line tells it: GTK gives no reason, so this names the
// display it was given and what a connection of this program's own to it gets now.
std::string display_failure() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "cannot open the display: DISPLAY is not set";
  const std::string failed = std::string("cannot open the display ") + name + ": ";
  char* host = nullptr;
  int number = 0, screen = 0;
  if (!xcb_parse_display(name, &host, &number, &screen)) return failed + "that is not a display's name";
  const bool local = !*host || std::strcmp(host, "unix") == 0;
  std::free(host);
  xcb_connection_t* probe = xcb_connect(name, &screen);
  const int error = xcb_connection_has_error(probe);
  xcb_disconnect(probe);
  if (error == 0) return failed + "yet it opens on a second try";
  if (error == XCB_CONN_CLOSED_INVALID_SCREEN)
    return failed + "its server has no screen " + std::to_string(screen);
  if (!local) return failed + "no X server there took the connection";
  // A refused client is told why by the server, and the X library writes that above this line.
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int why = errno;
  ::close(fd);
  if (connected != 0) return failed + path + ": " + std::strerror(why);
  return failed + "the X server at " + path + " did not take this client";
}
}  // namespace

class WindowHost final : public Host {
 public:
  WindowHost(AppBuilder& builder, AppContext context, std::vector<std::string> args)
      : b_(builder), ctx_(std::move(context)), args_(std::move(args)), token_(random_token()) {
    std::error_code ec;
    exe_ = fs::read_symlink("/proc/self/exe", ec);
    main_thread_ = std::this_thread::get_id();
  }

  ~WindowHost() override {
    if (instance_) instance_->stop();
  }

  void set_instance(std::unique_ptr<InstanceServer> server) { instance_ = std::move(server); }

  qlm::expected<void, std::string> build();
  void serve_second_starts();
  void load() {
    std::string uri = std::string(kOrigin) + ctx_.window.content.substr(ctx_.window.content.starts_with('/'));
    webkit_web_view_load_uri(view_, uri.c_str());
  }

  // Host
  void emit(std::string_view event, Json payload) override;
  bool wait_events_taken(std::chrono::milliseconds limit) override;
  void spawn(std::function<void()> work) override { pool_.post(std::move(work)); }
  bool bring_to_front(std::string_view label) override;
  qlm::expected<std::optional<fs::path>, std::string> pick_folder(std::string title) override;
  qlm::expected<void, std::string> open_link(std::string_view url) override;
  qlm::expected<bool, std::string> autostart_enabled() override;
  qlm::expected<void, std::string> set_autostart(bool enabled) override;
  [[noreturn]] void restart() override;
  std::optional<fs::path> app_data_dir() override {
    auto roaming = platform::roaming_data_dir();
    if (!roaming) return std::nullopt;
    return *roaming / ctx_.identifier;
  }

 protected:
  void* managed_state(const std::type_info& type) override {
    if (!b_.state_ || std::type_index(type) != b_.state_type_) {
      std::fprintf(stderr, "the managed state is not a %s\n", type.name());
      std::abort();
    }
    return b_.state_.get();
  }

 private:
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  void show_page_lost();
  void after_answer();
  void handle_message(JSCValue* value);
  void handle_host_command(Invocation& inv);
  // Calls window.__QLM__.<function>(a, b) in the page; false when there is no page to call. `done` runs
  // on the main thread once the page has run the call (or failed to).
  bool call_page(const char* function, const std::string& a, const std::string& b, GAsyncReadyCallback done = nullptr);
  static void on_event_taken(GObject* view, GAsyncResult* result, gpointer self);
  void event_taken();
  bool automation() const;
  void set_icon();

 public:
  // After the window closed: ends pending dialogs, runs the close hook and gives the pool's work a short
  // while; the exit code, or the process ends here.
  int close_down();

 private:
  // One folder dialog a task waits for; the player's answer or the window's close, whichever comes first.
  struct DialogWait {
    std::promise<std::optional<fs::path>> chosen;
    std::atomic<bool> done{false};
    void answer(std::optional<fs::path> path) {
      if (!done.exchange(true)) chosen.set_value(std::move(path));
    }
  };

  AppBuilder& b_;
  AppContext ctx_;
  std::vector<std::string> args_;
  std::string token_;
  fs::path exe_;
  std::thread::id main_thread_;
  WorkerPool pool_;
  std::unique_ptr<InstanceServer> instance_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  std::atomic<bool> window_alive_{false};
  // Events emitted, and taken by the page (or dropped with no page to take them): what emitters that pace
  // themselves wait for.
  std::mutex events_mutex_;
  std::condition_variable events_taken_changed_;
  std::uint64_t events_emitted_ = 0;
  std::uint64_t events_taken_ = 0;
  std::mutex dialogs_mutex_;
  std::vector<std::shared_ptr<DialogWait>> dialogs_;
  bool closed_ = false;
  unsigned next_listener_ = 1;
  // Main thread only. Commands of the page not answered yet, answers given, and whether the page's drawing
  // of its answers has been told (once, on standard error, for scripts that wait to take a screenshot).
  unsigned pending_ = 0;
  unsigned long answers_ = 0;
  bool drawn_told_ = false;
  ReloadBudget page_reloads_{kPageReloads, kPageHealthyRun};
  bool page_lost_ = false;
  RenderPolicy render_;
};

bool WindowHost::automation() const {
  if constexpr (!core::build::dev) return false;
  for (const auto& a : args_) {
    if (a == "--automation") return true;
  }
  return false;
}

void WindowHost::set_icon() {
  // Every size the context has, so the desktop picks the one it shows; an image that will not decode is
  // left out, and with none the window simply has no icon of its own.
  GList* pixbufs = nullptr;
  for (std::string_view png : ctx_.icons) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf) pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
  }
  if (pixbufs) gtk_window_set_icon_list(GTK_WINDOW(window_), pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

void WindowHost::on_scheme(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<WindowHost*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> body;
  std::string key;
  if (is_app_uri(uri)) {
    GCharPtr path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), "/"));
    if (path) key = path.get();
    body = self->ctx_.assets ? self->ctx_.assets->get(key) : std::nullopt;
    if (body && content_type(key) == "text/html") {
      body = fill_site_markers(*body, self->ctx_.site_host, self->ctx_.site_url);
    }
  }
  GBytes* bytes = body ? g_bytes_new(body->data(), body->size()) : g_bytes_new_static("", 0);
  gsize size = g_bytes_get_size(bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (body) {
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    std::string type(content_type(key));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    if (type == "text/html") {
      soup_message_headers_append(headers, "Content-Security-Policy", self->ctx_.csp_for(key).c_str());
    }
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Everything the page needs lies in the asset store; any other address stays out of the window.
      if (is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void WindowHost::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
  static_cast<WindowHost*>(self_ptr)->handle_message(webkit_javascript_result_get_js_value(result));
}

void WindowHost::handle_message(JSCValue* value) {
  // Only the page of the app origin, in the top frame that got the token, may send commands; anything else
  // is dropped unanswered, since it has no call of ours waiting.
  if (!is_app_uri(webkit_web_view_get_uri(view_)) || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  Json message = parse_page_message(text.get());
  if (!message.is_object() || !message.contains("t") || message["t"] != token_ || !message.contains("i") ||
      !message["i"].is_string()) {
    return;
  }
  // The answer goes back as the arguments of a function call on the main thread, like an event.
  ++pending_;
  Reply reply([this, id = message["i"].get<std::string>()](bool ok, Json v) {
    Json envelope = ok ? Json{{"ok", true}, {"value", std::move(v)}} : Json{{"ok", false}, {"error", std::move(v)}};
    on_main_thread([this, id, text = dump(envelope)] {
      call_page("__answer", id, text);
      after_answer();
    });
  });
  if (!message.contains("c") || !message["c"].is_string()) {
    reply.reject("a command message without a command name");
    return;
  }
  Invocation inv{message["c"].get<std::string>(), message.contains("a") ? message["a"] : Json::object(), reply};
  if (!inv.args.is_object()) {
    reply.reject("the arguments of command " + inv.command + " must be a JSON object");
    return;
  }
  if (inv.command.starts_with(kHostCommandPrefix)) {
    handle_host_command(inv);
    return;
  }
  bool handled = false;
  try {
    handled = b_.handler_ && b_.handler_(*this, inv);
  } catch (const std::exception& e) {
    reply.reject(std::string("command ") + inv.command + " failed: " + e.what());
    return;
  }
  if (!handled) reply.reject("command " + inv.command + " not found");
}

void WindowHost::handle_host_command(Invocation& inv) {
  const auto& allowed = ctx_.allowed_host_commands;
  if (std::find(allowed.begin(), allowed.end(), inv.command) == allowed.end()) {
    inv.reply.reject(inv.command + " is not allowed for the window " + ctx_.window.label);
    return;
  }
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = inv.args.find(key);
    if (it == inv.args.end() || !it->is_string()) {
      inv.reply.reject(std::string("invalid args `") + key + "` for command " + inv.command);
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  auto event = text_arg("event");
  if (!event) return;
  if (!valid_event_name(*event)) {
    inv.reply.reject("invalid event name: " + *event);
    return;
  }
  if (inv.command == kEventListen) {
    inv.reply.resolve(next_listener_++);
  } else if (inv.command == kEventUnlisten) {
    inv.reply.resolve(nullptr);
  } else if (inv.command == kEventEmit) {
    emit(*event, inv.args.value("payload", Json()));
    inv.reply.resolve(nullptr);
  } else {  // emit_to
    auto target = text_arg("target");
    if (!target) return;
    if (*target == ctx_.window.label) emit(*event, inv.args.value("payload", Json()));
    inv.reply.resolve(nullptr);
  }
}

void WindowHost::after_answer() {
  --pending_;
  ++answers_;
  if (drawn_told_ || pending_ != 0 || !window_alive_ || page_lost_) return;
  // Every command the page sent so far is answered: two frames later the page has drawn what it got, unless
  // it asked for more in between.
  auto* mark = new unsigned long(answers_);
  webkit_web_view_call_async_javascript_function(
      view_, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr, nullptr,
      nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<unsigned long> seen(static_cast<unsigned long*>(data));
        GError* raw = nullptr;
        GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
        GErrorPtr error(raw);
        auto* self = static_cast<WindowHost*>(g_object_get_data(view, "qlm-host"));
        if (error || !self || self->drawn_told_ || self->pending_ != 0 || self->answers_ != *seen) return;
        self->drawn_told_ = true;
        std::fprintf(stderr, "window: the page has drawn its answers\n");
        std::fflush(stderr);
      },
      mark);
}

void WindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self_ptr) {
  auto* self = static_cast<WindowHost*>(self_ptr);
  if (!self->window_alive_ || self->page_lost_) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                          : "it was ended";
  if (!self->page_reloads_.take(ReloadBudget::Clock::now())) {
    std::fprintf(stderr, "window: the page's web process ended (%s) again; the window shows a message instead\n",
                 why);
    std::fflush(stderr);
    self->show_page_lost();
    return;
  }
  std::fprintf(stderr, "window: the page's web process ended (%s); loading the page again (%d of %d)\n", why,
               self->page_reloads_.spent(), self->page_reloads_.reloads());
  std::fflush(stderr);
  // The page starts afresh against the program's state as it is; answers still owed to the old page are
  // dropped by the new one, which never asked for them.
  on_main_thread([self] {
    if (self->window_alive_) self->load();
  }, true);
}

void WindowHost::show_page_lost() {
  page_lost_ = true;
  // The view stays alive, out of the window, so nothing that still holds it draws into a dead page.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  std::string text = "The window of the " + ctx_.product_name + " stopped working.\nClose it and start the " +
                     ctx_.product_name + " again.";
  std::fprintf(stderr, "window: it reads \"%s\"\n", text.c_str());
  std::fflush(stderr);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "label { color: #e8e2d6; font-size: 15px; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(window_), label);
  gtk_widget_show(label);
}

void WindowHost::emit(std::string_view event, Json payload) {
  std::string name(event);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
  {
    std::lock_guard lock(events_mutex_);
    ++events_emitted_;
  }
  on_main_thread([this, name = std::move(name), text = dump(payload)] {
    if (!call_page("__deliver", name, text, &WindowHost::on_event_taken)) event_taken();
  });
}

void WindowHost::on_event_taken(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  static_cast<WindowHost*>(self)->event_taken();
}

void WindowHost::event_taken() {
  std::lock_guard lock(events_mutex_);
  ++events_taken_;
  events_taken_changed_.notify_all();
}

bool WindowHost::wait_events_taken(std::chrono::milliseconds limit) {
  if (std::this_thread::get_id() == main_thread_) return true;  // the main thread delivers them
  std::unique_lock lock(events_mutex_);
  const std::uint64_t emitted = events_emitted_;
  return events_taken_changed_.wait_for(lock, limit, [&] { return events_taken_ >= emitted; });
}

bool WindowHost::call_page(const char* function, const std::string& a, const std::string& b,
                           GAsyncReadyCallback done) {
  if (!window_alive_ || page_lost_ || !is_app_uri(webkit_web_view_get_uri(view_))) return false;
  // Names, answers and payloads go in as arguments of the function, never as script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "a", g_variant_new_string(a.c_str()));
  g_variant_builder_add(&args, "{sv}", "b", g_variant_new_string(b.c_str()));
  std::string body = std::string("const q = window.__QLM__; if (q) q.") + function + "(a, b);";
  // The view only reads the arguments: they stay ours to free, else every event and answer leaks them.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, arguments, nullptr, nullptr, nullptr, done,
                                                 done ? this : nullptr);
  g_variant_unref(arguments);
  return true;
}

bool WindowHost::bring_to_front(std::string_view label) {
  if (label != ctx_.window.label || !window_alive_) return false;
  on_main_thread([this] {
    if (!window_alive_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  });
  return true;
}

qlm::expected<std::optional<fs::path>, std::string> WindowHost::pick_folder(std::string title) {
  if (!b_.folder_dialog_) return qlm::unexpected(std::string("the folder dialog is not enabled"));
  if (std::this_thread::get_id() == main_thread_) {
    return qlm::unexpected(std::string("the folder dialog waits for the player and cannot run on the main thread"));
  }
  auto wait = std::make_shared<DialogWait>();
  auto result = wait->chosen.get_future();
  {
    std::lock_guard lock(dialogs_mutex_);
    if (closed_) return std::nullopt;  // no window to show it on: as if the player closed it
    dialogs_.push_back(wait);
  }
  on_main_thread([this, wait, title = std::move(title)] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window_alive_ ? GTK_WINDOW(window_) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        nullptr, nullptr);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          std::optional<fs::path> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d)));
            GCharPtr local(file ? g_file_get_path(file.get()) : nullptr);
            if (local) path = fs::path(local.get());  // an item with no local path counts as none
          }
          (*static_cast<std::shared_ptr<DialogWait>*>(data))->answer(std::move(path));
          g_object_unref(d);
        }),
        new std::shared_ptr<DialogWait>(wait),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  auto chosen = result.get();
  std::lock_guard lock(dialogs_mutex_);
  std::erase(dialogs_, wait);
  return chosen;
}

int WindowHost::close_down() {
  // Nothing below may keep a process without a window alive: not a close hook that blocks either.
  struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto watch = std::make_shared<Watch>();
  std::thread([watch] {
    std::unique_lock lock(watch->mutex);
    if (!watch->cv.wait_for(lock, kCloseGrace * 3, [&] { return watch->done; })) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }).detach();
  // A copy started from now on waits for this process to end instead of handing over to it.
  if (instance_) instance_->hold_until_exit();
  {
    std::lock_guard lock(dialogs_mutex_);
    closed_ = true;
    for (auto& d : dialogs_) d->answer(std::nullopt);
  }
  if (b_.close_) {
    try {
      b_.close_(*this);
    } catch (...) {
    }
  }
  // Work that stopped in time returns; work that stays blocked (a dead connection, a task that never
  // looks at its stop flag) must not keep a process without a window alive.
  if (!pool_.wait_idle_for(kCloseGrace)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  {
    std::lock_guard lock(watch->mutex);
    watch->done = true;
  }
  watch->cv.notify_all();
  return 0;
}

qlm::expected<void, std::string> WindowHost::open_link(std::string_view url) {
  if (!b_.link_opener_) return qlm::unexpected(std::string("link opening is not enabled"));
  std::string u(url);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &raw)) {
    GErrorPtr err(raw);
    return qlm::unexpected(std::string(err ? err->message : "no application opens this address"));
  }
  return {};
}

qlm::expected<bool, std::string> WindowHost::autostart_enabled() {
  if (!b_.autostart_args_) return qlm::unexpected(std::string("start at login is not enabled"));
  return Autostart(ctx_.identifier, ctx_.product_name, exe_, *b_.autostart_args_).enabled();
}

qlm::expected<void, std::string> WindowHost::set_autostart(bool enabled) {
  if (!b_.autostart_args_) return qlm::unexpected(std::string("start at login is not enabled"));
  return Autostart(ctx_.identifier, ctx_.product_name, exe_, *b_.autostart_args_).set(enabled);
}

void WindowHost::restart() {
  // Give the single-instance name up first, or the new copy would hand its arguments back to this one.
  if (instance_) instance_->stop();
  if (window_alive_) gtk_widget_destroy(window_);
  restart_program(exe_, args_);
}

qlm::expected<void, std::string> WindowHost::build() {
  const bool automated = automation();
  std::string data_root = (platform::local_data_dir().value_or(fs::temp_directory_path()) / ctx_.identifier).string();
  std::string data_dir = data_root + "/webview";
  std::string cache_dir =
      (platform::cache_dir().value_or(fs::temp_directory_path()) / ctx_.identifier).string();
  // A persistent store of its own, so local storage of app://localhost lasts from one run to the next.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(web_context_.get(), "app", &WindowHost::on_scheme, this, nullptr);

  if (automated) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
                       auto* self = static_cast<WindowHost*>(self_ptr);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->ctx_.product_name.c_str());
                       const SemVer& v = self->ctx_.semver;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                                          return static_cast<WindowHost*>(p)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "ipc");
  g_signal_connect(ucm, "script-message-received::ipc", G_CALLBACK(&WindowHost::on_message), this);
  auto add_script = [ucm](const std::string& script) {
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  };
  if (ctx_.global_object) add_script(bridge_script(token_));

  render_ = render_policy(automated);
  // Whatever the compositing, a software renderer pays for every frame the page animates.
  if (const std::string script = render_class_script(render_.gpu); !script.empty()) add_script(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  if (!render_.composite)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       ucm, "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);

  const Rgba& bg = ctx_.window.background;
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowHost::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WindowHost::on_web_process_terminated), this);
  g_object_set_data(G_OBJECT(view_), "qlm-host", this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), ctx_.window.title.c_str());
  set_icon();
  gtk_window_set_default_size(GTK_WINDOW(window_), ctx_.window.width, ctx_.window.height);
  GdkGeometry min{};
  min.min_width = ctx_.window.min_width;
  min.min_height = ctx_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
  // The window paints the page's colour until the page paints, so it never flashes white.
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  char css_text[64];
  std::snprintf(css_text, sizeof css_text, "window { background-color: #%02x%02x%02x; }", bg.r, bg.g, bg.b);
  gtk_css_provider_load_from_data(css.get(), css_text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self_ptr) {
                     auto* self = static_cast<WindowHost*>(self_ptr);
                     if (self->window_alive_) gtk_widget_destroy(self->window_);
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self_ptr) {
                     static_cast<WindowHost*>(self_ptr)->window_alive_ = false;
                     gtk_main_quit();
                   }),
                   this);
  window_alive_ = true;
  gtk_widget_show_all(window_);
  return {};
}

void WindowHost::serve_second_starts() {
  if (!instance_ || !b_.single_instance_) return;
  // Hand-overs that came while the window was being made are given, in order, once the loop runs.
  instance_->serve([this](Handover h) {
    on_main_thread(
        [this, h = std::move(h)]() mutable {
          try {
            (*b_.single_instance_)(*this, std::move(h.args), std::move(h.cwd));
          } catch (...) {
          }
        },
        true);
  });
}

AppBuilder& AppBuilder::single_instance(SingleInstanceCallback callback) {
  single_instance_ = std::move(callback);
  return *this;
}
AppBuilder& AppBuilder::folder_dialog() {
  folder_dialog_ = true;
  return *this;
}
AppBuilder& AppBuilder::link_opener() {
  link_opener_ = true;
  return *this;
}
AppBuilder& AppBuilder::autostart(std::vector<std::string> extra_args) {
  autostart_args_ = std::move(extra_args);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::commands(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_close(CloseHook hook) {
  close_ = std::move(hook);
  return *this;
}

qlm::expected<int, std::string> AppBuilder::run(AppContext context, std::vector<std::string> args) {
  std::unique_ptr<InstanceServer> server;
  if (single_instance_) {
    std::error_code ec;
    Handover mine{args, fs::current_path(ec).string()};
    auto dir = instance_dir(context.identifier);
    auto claim = dir ? claim_instance(*dir, mine) : qlm::unexpected(ClaimError{dir.error()});
    if (!claim) {
      if (claim.error().owner_running) {
        return qlm::unexpected("another copy is running and did not take this start: " + claim.error().message);
      }
      // Without the name this copy still works; it only cannot take over later starts.
      std::fprintf(stderr, "single instance: %s\n", claim.error().message.c_str());
    } else if (std::holds_alternative<Forwarded>(*claim)) {
      return 0;
    } else {
      server = std::move(std::get<std::unique_ptr<InstanceServer>>(*claim));
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return qlm::unexpected(display_failure());
  WindowHost host(*this, std::move(context), std::move(args));
  host.set_instance(std::move(server));
  if (auto built = host.build(); !built) return qlm::unexpected(built.error());
  if (setup_) setup_(host);
  host.serve_second_starts();
  host.load();
  gtk_main();
  return host.close_down();
}

}  // namespace qlm::shell
