// A demo game: says how it was started (program, arguments, working folder, the account handed over)
// in a small window, or on standard output when there is no display, and waits to be closed.
//
// QLM_DEMO_GAME_LOG=FILE   append one JSON line per start to FILE: program, args, cwd, pid
// QLM_DEMO_GAME_SECONDS=N  end by itself after N seconds
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("(unknown: ") + ec.message() + ")" : cwd.string();
}

// The account a launcher handed over in --handoff=FILE, as the file's own text.
std::string handed_over(const std::vector<std::string>& args) {
  constexpr std::string_view prefix = "--handoff=";
  for (const auto& a : args) {
    if (!a.starts_with(prefix)) continue;
    std::ifstream in(a.substr(prefix.size()), std::ios::binary);
    if (!in) return "(the hand-off file could not be read)";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return "";
}

void log_start(const std::vector<std::string>& args, const std::string& cwd) {
  const char* file = std::getenv("QLM_DEMO_GAME_LOG");
  if (!file || !*file) return;
  nlohmann::ordered_json line = {{"program", QLM_DEMO_GAME_NAME}, {"args", args}, {"cwd", cwd},
                                 {"pid", static_cast<long>(getpid())}};
  std::ofstream out(file, std::ios::app);
  out << line.dump() << "\n";
}

gboolean quit_now(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string cwd = working_folder();
  const std::string handoff = handed_over(args);
  log_start(args, cwd);

  std::ostringstream text;
  text << QLM_DEMO_GAME_NAME << " (demo) is running.\n\narguments:";
  if (args.empty()) text << " none";
  for (const auto& a : args) text << "\n  " << a;
  text << "\n\nworking folder:\n  " << cwd << "\n";
  if (!handoff.empty()) text << "\nhanded over by the launcher:\n  " << handoff << "\n";
  std::fputs(text.str().c_str(), stdout);
  std::fflush(stdout);

  int seconds = 0;
  if (const char* s = std::getenv("QLM_DEMO_GAME_SECONDS")) seconds = std::atoi(s);

  if (!gtk_init_check(&argc, &argv)) {
    std::puts("(no display: waiting until ended)");
    std::fflush(stdout);
    if (seconds > 0) {
      sleep(static_cast<unsigned>(seconds));
      return 0;
    }
    for (;;) pause();
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), QLM_DEMO_GAME_NAME " (demo)");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  GtkWidget* label = gtk_label_new(text.str().c_str());
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  GtkWidget* quit = gtk_button_new_with_label("Quit");
  g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), quit, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);

  if (seconds > 0) g_timeout_add_seconds(static_cast<guint>(seconds), quit_now, nullptr);
  gtk_main();
  return 0;
}
