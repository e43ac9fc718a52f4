// The launcher's window beside a bare WebKitGTK view, in one run under a private Xvfb:
//   start to first paint        a new process until its window shows more than its background colour
//   start to first answer       launcher: until its page's start sequence reaches list_products, whose
//                               release check is the stand-in's first request (so settings_get,
//                               client_info and session are answered by then); bare view: until its
//                               page has the answer to its one message
//   memory at rest              proportional set size of the process and its web processes, 5 s after paint
//   memory during an install    the same, sampled while the launcher installs a 48 MiB game
// Warm figures: the first start of each is left out. Measured, not asserted.
//   launcher_window_bench [RUNS]
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/journeys/world.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qlm::test::World;

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Whether the screen shows something other than no window (black), the launcher's window background
// or an empty web view (white) at a few points of the 1280 x 720 window.
bool painted() {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, 1280, 720);
  if (!shot) return false;
  const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  int other = 0;
  for (int y = 40; y < 720; y += 80) {
    for (int x = 40; x < 1280; x += 80) {
      const guchar* p = px + y * stride + x * n;
      auto near = [&](int r, int g, int b) { return std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 12; };
      if (!near(0, 0, 0) && !near(0x15, 0x12, 0x0e) && !near(255, 255, 255)) ++other;
    }
  }
  g_object_unref(shot);
  return other >= 3;
}

pid_t spawn(const std::vector<std::string>& argv, int out_fd = -1) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Proportional set size in KiB of `root` and every process below it.
long pss_kib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[static_cast<pid_t>(std::stol(name))] = ppid;
  }
  long total = 0;
  for (const auto& [pid, _] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
    }
  }
  return total;
}

struct Figures {
  std::vector<double> paint, answer;
  long rest_kib = 0;
};

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  return qlm::test::eventually(done, timeout);
}

Figures time_launcher(World& w, int runs) {
  Figures f;
  std::atomic<long long> first_request{0};
  const fs::path root = w.work() / "server";
  w.server().handle("/latest.json", [&](const qlm::test::Seen& seen) {
    long long zero = 0;
    first_request.compare_exchange_strong(zero, Clock::now().time_since_epoch().count());
    std::ifstream in(root / fs::path(seen.path).relative_path(), std::ios::binary);
    return qlm::test::Reply::ok(std::string(std::istreambuf_iterator<char>(in), {}));
  });
  for (int i = 0; i <= runs; ++i) {
    first_request = 0;
    const auto t0 = Clock::now();
    pid_t pid = spawn({QLM_CLIENT_BINARY});
    if (pid < 0) break;
    Clock::time_point paint{};
    if (wait_until(painted, std::chrono::seconds(30))) paint = Clock::now();
    wait_until([&] { return first_request.load() != 0; }, std::chrono::seconds(30));
    const auto answer = Clock::time_point(Clock::duration(first_request.load()));
    if (i == runs) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      f.rest_kib = pss_kib(pid);
    }
    end(pid);
    if (i == 0) continue;
    if (paint != Clock::time_point{}) f.paint.push_back(ms_since(t0, paint));
    if (first_request != 0) f.answer.push_back(ms_since(t0, answer));
  }
  w.server().clear_scripts();  // the handler refers to this function's locals
  return f;
}

Figures time_bare_view(int runs) {
  Figures f;
  for (int i = 0; i <= runs; ++i) {
    int out[2];
    if (::pipe(out) != 0) break;
    const auto t0 = Clock::now();
    pid_t pid = spawn({QLM_BARE_VIEW_IPC}, out[1]);
    ::close(out[1]);
    if (pid < 0) break;
    std::atomic<bool> answered{false};
    Clock::time_point answer{};
    std::thread reader([&] {
      char buf[64];
      std::string got;
      ssize_t n;
      while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        if (!answered && got.find("answered") != std::string::npos) {
          answer = Clock::now();
          answered = true;
        }
      }
    });
    Clock::time_point paint{};
    if (wait_until(painted, std::chrono::seconds(30))) paint = Clock::now();
    wait_until([&] { return answered.load(); }, std::chrono::seconds(30));
    if (i == runs) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      f.rest_kib = pss_kib(pid);
    }
    end(pid);
    reader.join();
    ::close(out[0]);
    if (i == 0) continue;
    if (paint != Clock::time_point{}) f.paint.push_back(ms_since(t0, paint));
    if (answered) f.answer.push_back(ms_since(t0, answer));
  }
  return f;
}

// Peak and median memory of the launcher while it installs the published game through its own page.
std::pair<long, long> install_memory(World& w) {
  w.open();
  auto pids = w.launchers();
  if (pids.size() != 1) return {0, 0};
  w.click("#open-settings");
  w.type("#limit", "4000");  // 48 MiB in about 12 s: long enough to sample
  w.run("document.getElementById('settings').close();");
  w.wait_for("/Install/.test(document.getElementById('primary').textContent)", "the Install button");
  w.click("#primary");
  std::vector<long> samples;
  wait_until(
      [&] {
        samples.push_back(pss_kib(pids[0]));
        return w.text("#state-line").find("Up to date.") != std::string::npos ||
               w.run("return document.getElementById('state-line').classList.contains('bad');") == true;
      },
      std::chrono::seconds(180));
  w.close();
  if (samples.empty()) return {0, 0};
  std::vector<long> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  return {sorted.back(), sorted[sorted.size() / 2]};
}

int run_bench(int runs) {
  World w;
  w.publish("quillmar", "1.0.0", std::size_t{48} << 20);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Figures launcher = time_launcher(w, runs);
  const Figures bare = time_bare_view(runs);
  std::printf("warm starts, %d runs each, median (min) in ms:\n", runs);
  auto row = [](const char* what, const std::vector<double>& l, const std::vector<double>& b) {
    auto min = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
    std::printf("  %-24s launcher %7.1f (%7.1f)   bare view %7.1f (%7.1f)\n", what, median(l), min(l), median(b),
                min(b));
  };
  row("start to first paint", launcher.paint, bare.paint);
  row("start to first answer", launcher.answer, bare.answer);
  std::printf("memory (PSS of the process and its web processes), MiB:\n");
  std::printf("  %-24s launcher %7.1f             bare view %7.1f\n", "at rest", launcher.rest_kib / 1024.0,
              bare.rest_kib / 1024.0);
  std::fflush(stdout);
  try {
    const auto [peak, middle] = install_memory(w);
    std::printf("  %-24s launcher %7.1f peak, %.1f median (bare view as at rest)\n", "during a 48 MiB install",
                peak / 1024.0, middle / 1024.0);
  } catch (const std::exception& e) {
    std::printf("  during an install: not measured (%s)\n", e.what());
  }
  if (launcher.paint.empty() || bare.paint.empty() || launcher.answer.empty() || bare.answer.empty()) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Caught here so the world's X server, driver and stand-ins are ended on the way out.
  try {
    return run_bench(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher_window_bench: %s\n", e.what());
    return 1;
  }
}
