// A small program on the window host for the real-window tests: the test page and a recording command
// handler in place of the launcher's own. QLM_TEST_APP_ID gives each test run its own single-instance
// name and data folders.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
};

GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) found = GTK_WINDOW(l->data);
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
  } else if (c == "state") {
    std::lock_guard lock(r.mutex);
    inv.reply.resolve({{"setup_before_first_command", r.setup_before_first_command}, {"calls", r.calls}});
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
  if (const char* id = std::getenv("QLM_TEST_APP_ID"); id && *id) context.identifier = id;
  auto recorder = std::make_shared<Recorder>();
  recorder->main_thread = std::this_thread::get_id();
  recorder->args = args;

  qlm::shell::AppBuilder app;
  app.single_instance([](Host& host, std::vector<std::string> forwarded, std::string cwd) {
       host.emit("second_start", {{"args", forwarded}, {"cwd", cwd}});
       host.bring_to_front("main");
     })
      .folder_dialog()
      .link_opener()
      .autostart({})
      .manage(recorder)
      .setup([](Host& host) { host.state<Recorder>().setup_done = true; })
      .commands(handle);
  auto code = app.run(std::move(context), args);
  if (!code) {
    std::fprintf(stderr, "the Quillmar client's window could not start: %s\n", code.error().c_str());
    return 101;
  }
  return *code;
}
