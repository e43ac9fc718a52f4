// The launcher signed in while the account service answers every long poll at once with a friend event
// (the page reloads its roster for each): resident memory and CPU time of the launcher's own process and
// of its web processes, sampled every 30 s. Flat memory is the point; the first sample is the baseline
// the others are compared with. Measured, not asserted.
//   friends_soak_bench [SECONDS]   (600 when not given)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/journeys/world.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Usage {
  double rss_mb = 0;
  double cpu_s = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) u.rss_mb = std::atof(line.c_str() + 6) / 1024.0;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; rest >> x;) f.push_back(x);
    // Fields after the name: state is 0, utime 11, stime 12 (in clock ticks).
    if (f.size() > 12) u.cpu_s = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(::sysconf(_SC_CLK_TCK));
  }
  return u;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The launcher's web and network processes.
Usage children_usage(pid_t launcher) {
  Usage sum;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::atoi(name.c_str());
    if (parent_of(pid) != launcher) continue;
    Usage u = usage_of(pid);
    sum.rss_mb += u.rss_mb;
    sum.cpu_s += u.cpu_s;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  qlm::test::World w;
  const json account = {{"handle", "Ash#1024"}};
  w.accounts().load({
      {"/account/game_login",
       {{{"status", 200}, {"json", {{"ok", true}, {"pass", "eyJkIjoiVVMtQ0EiLCJnIjoiVVMtQ0EifQ==.sig"},
                                    {"refresh", "refresh-1"}, {"account", account}}}}}},
      {"/account/game_friends",
       {{{"status", 200},
         {"json", {{"friends", json::array()}, {"incoming", json::array()}, {"outgoing", json::array()},
                   {"invites", {{"incoming", json::array()}, {"outgoing", json::array()}}},
                   {"blocked", json::array()}}}}}},
      // Every poll answered at once: an event the page draws no toast for, only a roster reload.
      {"/account/game_friends_wait",
       {{{"status", 200},
         {"json", {{"cursor", "c"}, {"events", {{{"kind", "presence"}, {"handle", "Wren#2041"}}}}}}}}},
  });
  w.open();
  auto signed_in = w.invoke("sign_in", {{"email", "demo@quillmar.example"}, {"password", "demo"}, {"code", ""},
                                        {"remember", false}});
  if (!signed_in.value("ok", false)) {
    std::fprintf(stderr, "sign-in failed: %s\n", signed_in.dump().c_str());
    return 1;
  }
  auto launchers = w.launchers();
  if (launchers.empty()) {
    std::fprintf(stderr, "no launcher process\n");
    return 1;
  }
  const pid_t launcher = launchers.front();
  std::printf("%8s %12s %12s %12s %12s %10s\n", "seconds", "launcher MB", "launcher cpu", "web MB", "web cpu",
              "polls");
  const auto start = Clock::now();
  Usage first{}, last{};
  std::size_t polls = 0;
  for (int t = 0;; t += 30) {
    const Usage own = usage_of(launcher), web = children_usage(launcher);
    // The stand-in logs every request; cleared each time so the bench's own memory stays small.
    for (const auto& seen : w.server().log()) polls += seen.path == "/account/game_friends_wait";
    w.server().clear_log();
    std::printf("%8d %12.1f %12.1f %12.1f %12.1f %10zu\n", t, own.rss_mb, own.cpu_s, web.rss_mb, web.cpu_s, polls);
    std::fflush(stdout);
    if (t == 0) first = own;
    last = own;
    if (t >= seconds) break;
    std::this_thread::sleep_until(start + std::chrono::seconds(t + 30));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("launcher memory at the end / at the start: %.2f (%+.1f MB); %.0f s of CPU in %.0f s; %.0f polls/s\n",
              last.rss_mb / (first.rss_mb > 0 ? first.rss_mb : 1), last.rss_mb - first.rss_mb, last.cpu_s - first.cpu_s,
              elapsed, double(polls) / elapsed);
  return 0;
}
