// The launcher's window beside two bare WebKitGTK views, in one run under a private Xvfb:
//   bare view                   a window of the launcher's size and background colour showing a tiny page
//   bare view, launcher's page  the same showing the launcher's own page, its commands answered in the page
// Each bare view runs in the launcher's own render mode here (composited, or painted without compositing
// where no GPU renders) and, for comparison, in the other one. Starts interleave the variants: each round
// starts every variant once, the order turned by one each round; the first round is left out (warm-up).
// Figures:
//   first paint                 a new process until its window shows page content: more than the
//                               launcher's background colour (both windows paint that colour first)
//   screen settled              a new process until the final frame: the last change of the screen
//                               before it stays the same for a second and a half
//   first answer                launcher: until its page's start sequence reaches list_products, whose
//                               release check is the stand-in's first request; bare views: until the page
//                               has its first answer (the tiny page) or asks for list_products
//   memory at rest              proportional set size of the process and its web processes, 5 s after
//                               settling, in every round
//   idle                        CPU share of a core and wake-ups (voluntary context switches of every
//                               thread: pre-emptions by other load are not the process's own) per second of
//                               the process and its web processes over IDLE seconds at rest, in the last
//                               round: signed out, and signed in with the casino slide show shown
//   memory during an install    the launcher's PSS sampled while it installs a 48 MiB game
// Figures are medians with their range (min-max) over RUNS rounds. Measured, not asserted.
//   launcher_window_bench [RUNS [IDLE_SECONDS]]      (defaults 9 and 60; RUNS at least 5)
// QLM_BENCH_BEFORE names an earlier build of the launcher, measured in the same run beside this one.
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
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shell/render_policy.hpp"
#include "tests/window/journeys/world.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qlm::test::World;

std::string before_binary() {
  const char* before = std::getenv("QLM_BENCH_BEFORE");
  return before ? before : "";
}

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Shot {
  std::string pixels;
  bool content = false;
};

// The top-left 1280 x 720 of the screen (the window) and whether it shows page content: something other
// than no window (black), the launcher's background colour or an empty web view (white) at a few points.
Shot screen() {
  Shot shot;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pic = gdk_pixbuf_get_from_window(root, 0, 0, 1280, 720);
  if (!pic) return shot;
  const int n = gdk_pixbuf_get_n_channels(pic), stride = gdk_pixbuf_get_rowstride(pic);
  const guchar* px = gdk_pixbuf_get_pixels(pic);
  int other = 0;
  for (int y = 40; y < 720; y += 80) {
    for (int x = 40; x < 1280; x += 80) {
      const guchar* p = px + y * stride + x * n;
      auto near = [&](int r, int g, int b) { return std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 12; };
      if (!near(0, 0, 0) && !near(0x15, 0x12, 0x0e) && !near(255, 255, 255)) ++other;
    }
  }
  shot.content = other >= 3;
  shot.pixels.assign(reinterpret_cast<const char*>(px), static_cast<std::size_t>(stride) * 720);
  g_object_unref(pic);
  return shot;
}

// The rectangle (x0, y0, x1, y1) in which two shots of the window differ.
std::string changed_area(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return "whole";
  const std::size_t stride = a.size() / 720;
  std::size_t x0 = stride, x1 = 0, y0 = 720, y1 = 0;
  for (std::size_t y = 0; y < 720; ++y) {
    const char* ra = a.data() + y * stride;
    const char* rb = b.data() + y * stride;
    if (std::memcmp(ra, rb, stride) == 0) continue;
    y0 = std::min(y0, y);
    y1 = y;
    for (std::size_t x = 0; x < stride; ++x) {
      if (ra[x] != rb[x]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
  }
  const std::size_t n = stride / 1280;
  return std::to_string(x0 / n) + "," + std::to_string(y0) + "-" + std::to_string(x1 / n) + "," + std::to_string(y1);
}

struct Painted {
  Clock::time_point paint{}, settled{};
  std::vector<std::string> changes;  // with QLM_BENCH_TRACE: each change after the first paint, when and where
};

// Watches the screen from a new start: first page content, then the last change before a quiet spell.
Painted watch_screen(Clock::time_point t0, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  static const bool trace = std::getenv("QLM_BENCH_TRACE") != nullptr;
  Painted p;
  const auto give_up = Clock::now() + timeout;
  std::string last;
  while (Clock::now() < give_up) {
    Shot s = screen();
    const auto now = Clock::now();
    if (p.paint == Clock::time_point{}) {
      if (s.content) p.paint = p.settled = now;
    } else if (s.pixels != last) {
      p.settled = now;
      if (trace) p.changes.push_back(std::to_string(static_cast<long>(ms_since(t0, now))) + "ms " + changed_area(last, s.pixels));
    } else if (now - p.settled >= std::chrono::milliseconds(1500)) {
      break;
    }
    last = std::move(s.pixels);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (trace) {
    std::printf("    paint %.0fms, then:", ms_since(t0, p.paint));
    for (const auto& c : p.changes) std::printf(" %s;", c.c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
  return p;
}

// Distinct frames the screen shows per second over `seconds`, and shots taken per second (the ceiling).
std::pair<double, double> frames_shown(int seconds) {
  const auto t0 = Clock::now();
  const auto stop = t0 + std::chrono::seconds(seconds);
  std::string last;
  long frames = 0, shots = 0;
  GdkWindow* root = gdk_get_default_root_window();
  while (Clock::now() < stop) {
    // A strip across the top of the window: the pictures show there, and a small grab keeps the ceiling high.
    GdkPixbuf* pic = gdk_pixbuf_get_from_window(root, 0, 60, 1280, 4);
    if (!pic) break;
    std::string s(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pic)),
                  static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pic)) * 4);
    g_object_unref(pic);
    ++shots;
    if (s != last) ++frames;
    last = std::move(s);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  return {static_cast<double>(frames) / elapsed, static_cast<double>(shots) / elapsed};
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

// `root` and every process below it.
std::vector<pid_t> tree(pid_t root) {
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
  std::vector<pid_t> below;
  for (const auto& [pid, _] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p == root) below.push_back(pid);
  }
  return below;
}

// Proportional set size in KiB of `root` and every process below it.
long pss_kib(pid_t root) {
  long total = 0;
  for (pid_t pid : tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
    }
  }
  return total;
}

// CPU clock ticks of each process and voluntary context switches of each thread, keyed by process or thread id.
struct Usage {
  std::map<pid_t, long> ticks;
  std::map<pid_t, long> switches;
};

Usage usage(pid_t root) {
  Usage u;
  for (pid_t pid : tree(root)) {
    const fs::path dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    if (fields.size() > 12) u.ticks[pid] = std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(dir / "task", ec)) {
      std::ifstream status(task.path() / "status");
      long n = 0;
      for (std::string l; std::getline(status, l);) {
        if (l.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stol(l.substr(l.find(':') + 1));
      }
      u.switches[static_cast<pid_t>(std::stol(task.path().filename().string()))] = n;
    }
  }
  return u;
}

struct Idle {
  double cpu_percent = 0, wakeups = 0;
  bool measured = false;
};

// What `root` and its processes cost over `seconds` while the bench only sleeps.
Idle idle_cost(pid_t root, int seconds) {
  const Usage a = usage(root);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage b = usage(root);
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  auto delta = [](const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
    long sum = 0;
    for (const auto& [id, v] : after) {
      auto it = before.find(id);
      sum += v - (it == before.end() ? 0 : it->second);
    }
    return sum;
  };
  Idle idle;
  idle.cpu_percent = 100.0 * static_cast<double>(delta(a.ticks, b.ticks)) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
  idle.wakeups = static_cast<double>(delta(a.switches, b.switches)) / elapsed;
  idle.measured = true;
  return idle;
}

// One start of a variant: first paint, screen settled and first answer in ms (0: not seen), memory at rest,
// and on the last round the idle cost.
struct Sample {
  double paint = 0, settled = 0, answer = 0;
  long rest_kib = 0;
  Idle idle;
};

struct Figures {
  std::vector<double> paint, settled, answer, rest_mib;
  long rest_kib = 0;  // the slide show's memory
  Idle idle;
  double frames = 0, shots = 0;  // per second
  void add(const Sample& s) {
    if (s.paint > 0) paint.push_back(s.paint);
    if (s.settled > 0) settled.push_back(s.settled);
    if (s.answer > 0) answer.push_back(s.answer);
    if (s.rest_kib > 0) rest_mib.push_back(s.rest_kib / 1024.0);
    if (s.idle.measured) idle = s.idle;
  }
};

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  return qlm::test::eventually(done, timeout);
}

// Once the screen settled: memory at rest 5 s later, and on the last round the idle cost.
void at_rest(Sample& s, pid_t pid, bool last, int idle_seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  s.rest_kib = pss_kib(pid);
  if (last) s.idle = idle_cost(pid, idle_seconds);
}

void timed(Sample& s, Clock::time_point t0, const Painted& p, bool answered, Clock::time_point answer) {
  if (p.paint != Clock::time_point{}) {
    s.paint = ms_since(t0, p.paint);
    s.settled = ms_since(t0, p.settled);
  }
  if (answered) s.answer = ms_since(t0, answer);
}

// The stand-in's first request for the release pointer, which the launcher's start sequence makes when it
// reaches list_products.
struct FirstRequest {
  std::atomic<long long> at{0};
  explicit FirstRequest(World& w) {
    const fs::path root = w.work() / "server";
    w.server().handle("/latest.json", [this, root](const qlm::test::Seen& seen) {
      long long zero = 0;
      at.compare_exchange_strong(zero, Clock::now().time_since_epoch().count());
      std::ifstream in(root / fs::path(seen.path).relative_path(), std::ios::binary);
      return qlm::test::Reply::ok(std::string(std::istreambuf_iterator<char>(in), {}));
    });
  }
};

Sample start_launcher(FirstRequest& first, const std::string& binary, bool last, int idle_seconds) {
  Sample s;
  first.at = 0;
  const auto t0 = Clock::now();
  pid_t pid = spawn({binary});
  if (pid < 0) return s;
  const Painted p = watch_screen(t0);
  wait_until([&] { return first.at.load() != 0; }, std::chrono::seconds(30));
  const long long at = first.at.load();
  timed(s, t0, p, at != 0, Clock::time_point(Clock::duration(at)));
  at_rest(s, pid, last, idle_seconds);
  end(pid);
  return s;
}

Sample start_bare_view(const std::vector<std::string>& argv, bool last, int idle_seconds) {
  Sample s;
  int out[2];
  if (::pipe(out) != 0) return s;
  const auto t0 = Clock::now();
  pid_t pid = spawn(argv, out[1]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return s;
  }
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
  const Painted p = watch_screen(t0);
  wait_until([&] { return answered.load(); }, std::chrono::seconds(30));
  timed(s, t0, p, answered, answer);
  at_rest(s, pid, last, idle_seconds);
  end(pid);
  reader.join();
  ::close(out[0]);
  return s;
}

struct Variant {
  std::string name;
  std::function<Sample(bool last)> start;
  Figures figures;
};

// Round 0 warms every variant up and is left out; each later round starts every variant once, the order
// turned by one each round, so load that comes and goes falls on all of them alike.
void interleave(std::vector<Variant>& variants, int runs) {
  const std::size_t n = variants.size();
  for (int round = 0; round <= runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      Variant& v = variants[(k + static_cast<std::size_t>(round)) % n];
      const Sample s = v.start(round == runs);
      if (round > 0) v.figures.add(s);
    }
  }
}

// Signed in with the casinos open and their slide show shown: the launcher's idle cost and memory, then the
// frames the screen shows. Under automation the launcher keeps compositing (WebDriver's screenshots need
// it); `painted` turns it off through WebKit's own switch, as the launcher's policy does on a software
// renderer.
Figures slide_show(World& w, const std::string& binary, int idle_seconds, bool painted) {
  Figures f;
  fs::path program = binary;
  if (painted) {
    program = w.work() / "painted-launcher";
    std::ofstream(program) << "#!/bin/sh\nWEBKIT_DISABLE_COMPOSITING_MODE=1 exec '" << binary << "' \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  w.open({}, program);
  auto pids = w.launchers();
  if (pids.size() != 1) return f;
  try {
  // A remembered sign-in of an earlier measure comes back by itself.
  w.wait_for("!document.getElementById('signin').hidden || !document.getElementById('roster').hidden",
             "the sign-in form or the roster");
  if (w.visible("#signin")) {
    w.type("#email", "demo@quillmar.example");
    w.type("#password", "demo");
    w.click("#signin-go");
  }
  w.wait_for("!document.getElementById('roster').hidden", "the roster");
  w.wait_for("document.querySelector(\"#tiles [data-id='casinos']\")", "the casino tile");
  w.click("#tiles [data-id='casinos']");
  w.wait_for("document.querySelector('.art .slide.on')", "the slide show");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  f.rest_kib = pss_kib(pids[0]);
  f.idle = idle_cost(pids[0], idle_seconds);
  std::tie(f.frames, f.shots) = frames_shown(5);
  } catch (...) {
    w.close();  // one session at a time: the next measure opens its own
    throw;
  }
  w.close();
  wait_until([&] { return w.launchers().empty(); }, std::chrono::seconds(20));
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

const char* kPassPlaced = "eyJkIjoiVVMtQ0EiLCJnIjoiVVMtQ0EifQ==.sig";  // {"d":"US-CA","g":"US-CA"}

void load_accounts(World& w) {
  const nlohmann::json signed_in = {
      {"status", 200},
      {"json", {{"ok", true}, {"pass", kPassPlaced}, {"refresh", "refresh-1"}, {"account", {{"handle", "Ash#1024"}}}}}};
  w.accounts().load({
      {"/account/game_login", {signed_in}},
      {"/account/game_refresh", {signed_in}},
      {"/account/game_friends",
       {{{"status", 200},
         {"json",
          {{"appear_offline", false},
           {"friends", nlohmann::json::array()},
           {"incoming", nlohmann::json::array()},
           {"outgoing", nlohmann::json::array()},
           {"invites", {{"incoming", nlohmann::json::array()}, {"outgoing", nlohmann::json::array()}}},
           {"blocked", nlohmann::json::array()}}}}}},
      {"/account/game_friends_wait",
       {{{"delay_ms", 30000}, {"status", 200}, {"json", {{"cursor", "c"}, {"events", nlohmann::json::array()}}}}}},
  });
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

int run_bench(int runs, int idle_seconds) {
  World w;
  w.publish("quillmar", "1.0.0", std::size_t{48} << 20);
  w.publish("casinos", "1.0.0");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  // QLM_BENCH_ONLY=starts or =slides measures that part alone.
  const char* only_env = std::getenv("QLM_BENCH_ONLY");
  const std::string only = only_env ? only_env : "";
  const std::string earlier = before_binary();
  const qlm::shell::RenderPolicy policy = qlm::shell::render_policy(false);
  const char* own_mode = policy.composite ? "composited" : "painted";
  const char* other_mode = policy.composite ? "painted" : "composited";
  std::printf("the launcher's render mode here: %s (%s)\n", own_mode, policy.gpu ? "a GPU renders" : "no GPU");
  bool measured = true;
  if (only != "slides") {
    std::vector<Variant> variants;
    {
      FirstRequest first(w);
      variants.push_back({"launcher", [&](bool last) { return start_launcher(first, QLM_CLIENT_BINARY, last, idle_seconds); }, {}});
      if (!earlier.empty())
        variants.push_back({"before", [&](bool last) { return start_launcher(first, earlier, last, idle_seconds); }, {}});
      for (const char* mode : {own_mode, other_mode}) {
        const std::string flag = std::string("--") + mode;
        variants.push_back({std::string("bare ") + mode,
                            [&, flag](bool last) { return start_bare_view({QLM_BARE_VIEW_IPC, flag}, last, idle_seconds); },
                            {}});
        variants.push_back({std::string("bare+page ") + mode,
                            [&, flag](bool last) {
                              return start_bare_view({QLM_BARE_VIEW_IPC, flag, "--page", QLM_PAGE_DIR}, last, idle_seconds);
                            },
                            {}});
      }
      interleave(variants, runs);
      w.server().clear_scripts();  // the handler refers to `first`
    }
    const Figures& launcher = variants[0].figures;
    const std::string bare = std::string("bare ") + own_mode, page = std::string("bare+page ") + own_mode;
    std::printf("warm starts, %d rounds, the %zu variants interleaved; median (min-max); ratios launcher / this "
                "variant's median:\n", runs, variants.size());
    auto table = [&](const char* what, const char* unit, std::vector<double> Figures::*field) {
      std::printf("  %s, %s:\n", what, unit);
      for (const Variant& v : variants) {
        const auto& f = v.figures.*field;
        if (f.empty()) {
          std::printf("    %-22s not measured\n", v.name.c_str());
          continue;
        }
        const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
        std::printf("    %-22s %8.1f (%.1f-%.1f)  ratio %.2f\n", v.name.c_str(), median(f), *lo, *hi,
                    ratio(median(launcher.*field), median(f)));
      }
    };
    table("first paint of content", "ms", &Figures::paint);
    table("screen settled", "ms", &Figures::settled);
    table("first answer", "ms", &Figures::answer);
    table("memory at rest (PSS of the process and its web processes)", "MiB", &Figures::rest_mib);
    std::printf("  idle over %d s, signed out, last round (%% of a core, voluntary wake-ups/s):\n", idle_seconds);
    for (const Variant& v : variants)
      std::printf("    %-22s %6.2f %%  %7.1f/s  CPU ratio %.1f\n", v.name.c_str(), v.figures.idle.cpu_percent,
                  v.figures.idle.wakeups, ratio(launcher.idle.cpu_percent, v.figures.idle.cpu_percent));
    std::fflush(stdout);
    for (const Variant& v : variants) {
      if (v.name == "launcher" || v.name == bare || v.name == page)
        measured = measured && !v.figures.paint.empty() && !v.figures.answer.empty();
    }
  }
  if (only == "starts") return measured ? 0 : 1;
  load_accounts(w);  // after the starts: their handler's removal clears the server's scripts
  try {
    for (bool painted : {false, true}) {
      for (const std::string& binary : {std::string(QLM_CLIENT_BINARY), earlier}) {
        if (binary.empty()) continue;
        const Figures shown = slide_show(w, binary, idle_seconds, painted);
        std::printf("signed in, casino slide show shown, over %d s: %s %s %.2f %% of a core, %.1f wake-ups/s, "
                    "PSS %.1f MiB; %.1f frames/s shown (%.0f shots/s)\n",
                    idle_seconds, binary == earlier ? "before" : "launcher", painted ? "painted   " : "composited",
                    shown.idle.cpu_percent, shown.idle.wakeups, shown.rest_kib / 1024.0, shown.frames, shown.shots);
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::printf("  slide show: not measured (%s)\n", e.what());
  }
  std::fflush(stdout);
  try {
    const auto [peak, middle] = install_memory(w);
    std::printf("memory during a 48 MiB install: launcher %.1f MiB peak, %.1f median\n", peak / 1024.0,
                middle / 1024.0);
  } catch (const std::exception& e) {
    std::printf("  during an install: not measured (%s)\n", e.what());
  }
  return measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Caught here so the world's X server, driver and stand-ins are ended on the way out.
  try {
    return run_bench(argc > 1 ? std::max(5, std::atoi(argv[1])) : 9, argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher_window_bench: %s\n", e.what());
    return 1;
  }
}
