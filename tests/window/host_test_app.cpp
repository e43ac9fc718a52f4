// A small program on the window host for the real-window tests: the test page and a recording command
// handler in place of the launcher's own. The dev build's QLM_APP_ID gives each test run its own
// single-instance name and data folders.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/application.hpp"

qlm::shell::AssetTable qlm_window_test_assets();

namespace {
using qlm::shell::Host;
using qlm::shell::Invocation;
using qlm::shell::Json;

struct Recorder {
  std::mutex mutex;
  Json calls = Json::array();
  bool setup_done = false;
  bool setup_before_first_command = false;
  std::thread::id main_thread;
  std::vector<std::string> args;
  // A job that stops when told, as the player's stop does.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stop = false;
};

GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    // The one holding the web view: a dialog is a toplevel too.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

std::string arg_after(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}
bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args) {
    if (a == flag) return true;
  }
  return false;
}

// --record FILE: each load appends "<pid> <args...>" there; with --restart-on-load the first load restarts.
void on_loaded(Host& host, Recorder& r) {
  std::string record = arg_after(r.args, "--record");
  if (!record.empty()) {
    std::ostringstream line;
    line << ::getpid();
    for (std::size_t i = 1; i < r.args.size(); ++i) line << " [" << r.args[i] << "]";
    std::ofstream(record, std::ios::app) << line.str() << "\n";
    std::ifstream in(record);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    if (has_arg(r.args, "--restart-on-load") && lines == 1) host.restart();
  }
  if (has_arg(r.args, "--quit-on-load")) {
    std::printf("loaded\n");
    std::fflush(stdout);
    gtk_main_quit();
  }
}

// --log FILE: what happened around the window's close and second starts, one line each.
void note(const Recorder& r, const std::string& line) {
  std::string record = arg_after(r.args, "--log");
  if (!record.empty()) std::ofstream(record, std::ios::app) << line << "\n";
}

bool handle(Host& host, Invocation& inv) {
  auto& r = host.state<Recorder>();
  {
    std::lock_guard lock(r.mutex);
    if (r.calls.empty()) r.setup_before_first_command = r.setup_done;
    r.calls.push_back({{"command", inv.command}, {"args", inv.args}});
  }
  const std::string& c = inv.command;
  if (c == "loaded") {
    inv.reply.resolve(nullptr);
    on_loaded(host, r);
  } else if (c == "echo") {
    inv.reply.resolve({{"args", inv.args}, {"on_main", std::this_thread::get_id() == r.main_thread}});
  } else if (c == "worker_echo") {
    host.spawn([&r, inv] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Invocation mine = inv;
      mine.reply.resolve({{"args", mine.args}, {"on_main", std::this_thread::get_id() == r.main_thread}});
    });
  } else if (c == "fail") {
    inv.reply.reject({{"message", "It failed."}, {"signed_out", false}});
  } else if (c == "emit") {
    // From a worker: events may come from any thread.
    host.spawn([&host, inv]() mutable {
      host.emit(inv.args.value("event", ""), inv.args.value("payload", Json()));
      inv.reply.resolve(nullptr);
    });
  } else if (c == "hide_window") {
    gtk_widget_hide(GTK_WIDGET(main_window()));
    inv.reply.resolve(nullptr);
  } else if (c == "toplevels") {
    GList* all = gtk_window_list_toplevels();
    int shown = 0;
    for (GList* l = all; l; l = l->next) shown += gtk_widget_get_visible(GTK_WIDGET(l->data));
    g_list_free(all);
    inv.reply.resolve(shown);
  } else if (c == "window_icon") {
    Json sizes = Json::array();
    GList* icons = gtk_window_get_icon_list(main_window());
    for (GList* l = icons; l; l = l->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
    g_list_free(icons);
    inv.reply.resolve(sizes);
  } else if (c == "window_state") {
    GtkWindow* w = main_window();
    inv.reply.resolve({{"visible", w && gtk_widget_get_visible(GTK_WIDGET(w))}});
  } else if (c == "autostart") {
    if (inv.args.contains("enable")) {
      auto set = host.set_autostart(inv.args["enable"].get<bool>());
      if (!set) return inv.reply.reject(set.error()), true;
    }
    auto on = host.autostart_enabled();
    on ? inv.reply.resolve(*on) : inv.reply.reject(on.error());
  } else if (c == "job") {
    host.spawn([&r, inv]() mutable {
      std::unique_lock lock(r.stop_mutex);
      inv.reply.resolve("started");
      r.stop_cv.wait(lock, [&] { return r.stop; });
      note(r, "job stopped");
    });
  } else if (c == "block") {
    // Work that never looks at any stop flag, like a read on a dead connection.
    host.spawn([inv]() mutable {
      inv.reply.resolve("blocked");
      std::promise<void>().get_future().wait();
    });
  } else if (c == "pick") {
    host.spawn([&host, &r, inv]() mutable {
      auto chosen = host.pick_folder(inv.args.value("title", "Choose"));
      note(r, !chosen ? "dialog failed" : *chosen ? "dialog chose " + chosen->value().string() : "dialog ended");
      inv.reply.resolve(nullptr);
    });
  } else if (c == "close_window") {
    inv.reply.resolve(::getpid());
    // As the player's close button, or {"destroy": true}: the window taken away as an ending session does.
    if (inv.args.value("destroy", false)) {
      gtk_widget_destroy(GTK_WIDGET(main_window()));
    } else {
      gtk_window_close(main_window());
    }
  } else if (c == "state") {
    std::lock_guard lock(r.mutex);
    inv.reply.resolve(
        {{"setup_before_first_command", r.setup_before_first_command}, {"calls", r.calls}, {"pid", ::getpid()}});
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // --real-page shows the launcher's own page instead of the test page, for a look at it in the window.
  auto table = has_arg(args, "--real-page") ? qlm::shell::page_asset_table() : qlm_window_test_assets();
  auto context = qlm::shell::build_app_context(std::make_shared<qlm::shell::AssetStore>(table));
  auto recorder = std::make_shared<Recorder>();
  recorder->main_thread = std::this_thread::get_id();
  recorder->args = args;

  qlm::shell::AppBuilder app;
  app.single_instance([](Host& host, std::vector<std::string> forwarded, std::string cwd) {
       auto& r = host.state<Recorder>();
       std::string line = "second start";
       for (std::size_t i = 1; i < forwarded.size(); ++i) line += " [" + forwarded[i] + "]";
       note(r, line);
       host.emit("second_start", {{"args", forwarded}, {"cwd", cwd}});
       host.bring_to_front("main");
       if (has_arg(r.args, "--quit-on-second-start")) gtk_main_quit();
     })
      .folder_dialog()
      .link_opener()
      .autostart({})
      .manage(recorder)
      .setup([](Host& host) {
        auto& r = host.state<Recorder>();
        // --setup-delay MS: a slow start-up, so a second copy can come while the window is being made.
        if (auto delay = arg_after(r.args, "--setup-delay"); !delay.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(delay)));
        }
        r.setup_done = true;
      })
      .commands(handle)
      .on_close([](Host& host) {
        auto& r = host.state<Recorder>();
        note(r, "closed");
        if (has_arg(r.args, "--close-hook-blocks")) std::promise<void>().get_future().wait();
        std::lock_guard lock(r.stop_mutex);
        r.stop = true;
        r.stop_cv.notify_all();
      });
  auto code = app.run(std::move(context), args);
  if (!code) {
    std::fprintf(stderr, "the Quillmar client's window could not start: %s\n", code.error().c_str());
    return 101;
  }
  return *code;
}
