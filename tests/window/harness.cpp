#include "tests/window/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qlm::test {
namespace fs = std::filesystem;
namespace {

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, raw[0], actions, nullptr, raw.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return void(pid = -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// The text in single quotes for a POSIX shell.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

WindowHarness::WindowHarness() {
  char tmpl[] = "/tmp/qlm-window-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  home_ = tmpl;
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(home_ / sub);
  fs::permissions(home_ / "runtime", fs::perms::owner_all);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
  // No accessibility bus: asked for one, the private session starts it, and the web view waits on it,
  // under load for up to a minute. GTK's own bridge stays off, and the web view is given the address of
  // a bus that does not exist, so it asks the session for none (and warns once per web process).
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + (home_ / "no-accessibility-bus").string()).c_str(), 1);
  app_id_ = "games.quillmar.windowtest" + std::to_string(::getpid());
  ::setenv("QLM_APP_ID", app_id_.c_str(), 1);
  // A site address of this run, as a dev build on a stand-in's loopback port has.
  site_url_ = "https://127.0.0.1:" + std::to_string(free_port());
  ::setenv("QLM_SITE_URL", site_url_.c_str(), 1);
  ::setenv("QLM_SITE_HOST", "127.0.0.1", 1);

  // Xvfb picks a free display itself and writes its number to the pipe once it accepts clients. Without
  // -noreset it resets whenever its last client leaves, and a launcher started again at that moment (a
  // restart, the next test's first start) cannot open the display.
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(pipefd[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset"},
                &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  // On a busy machine it may take long: wait until it writes or ends (then the pipe closes).
  std::string number;
  pollfd p{pipefd[0], POLLIN, 0};
  while (::poll(&p, 1, 300'000) > 0) {
    char c;
    if (::read(pipefd[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipefd[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  // The driver's output, and with it what the programs it starts write, goes to a file a test can read.
  fs::create_directories(home_ / "starters");
  posix_spawn_file_actions_t logged;
  posix_spawn_file_actions_init(&logged);
  posix_spawn_file_actions_addopen(&logged, 1, (home_ / "driver.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&logged, 1, 2);
  for (int attempt = 0; attempt < 3 && !driver_; ++attempt) {
    int port = free_port();
    driver_pid_ = spawn({"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)}, &logged);
    auto d = std::make_unique<WebDriver>("http://127.0.0.1:" + std::to_string(port));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!d->ready() && std::chrono::steady_clock::now() < until && ::waitpid(driver_pid_, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (d->ready()) {
      driver_ = std::move(d);
    } else {
      stop(driver_pid_);
    }
  }
  posix_spawn_file_actions_destroy(&logged);
  if (!driver_) throw std::runtime_error("WebKitWebDriver did not start: " + driver_output());
}

WindowHarness::~WindowHarness() {
  stop(driver_pid_);
  stop(xvfb_);
  std::cerr << driver_output();
  std::error_code ec;
  fs::remove_all(home_, ec);
}

std::string WindowHarness::driver_output() const {
  std::ifstream in(home_ / "driver.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WindowHarness::new_app_id() const { return app_id_ + ".s" + std::to_string(++opened_); }

std::unique_ptr<Session> WindowHarness::open(const std::string& program, std::vector<std::string> args,
                                             std::string app_id, const EnvChanges& env) const {
  if (app_id.empty()) app_id = new_app_id();
  // The driver starts every program with its own environment: a small starter changes it for this one,
  // and writes down the process id the program keeps when the starter becomes it.
  const fs::path starter = home_ / "starters" / ("start-" + std::to_string(++starters_));
  const fs::path pid_file = starter.string() + ".pid";
  std::string text =
      "#!/bin/sh\necho $$ >" + shell_quoted(pid_file) + "\nexport QLM_APP_ID=" + shell_quoted(app_id) + "\n";
  for (const auto& [name, value] : env) {
    text += value ? "export " + name + "=" + shell_quoted(*value) + "\n" : "unset " + name + "\n";
  }
  text += "exec " + shell_quoted(program) + " \"$@\"\n";
  std::ofstream(starter) << text;
  fs::permissions(starter, fs::perms::owner_all);
  args.insert(args.begin(), "--automation");
  const std::size_t logged = driver_output().size();
  // The driver waits on a program that ended before it connected for as long as the request lets it.
  const auto ended = [&pid_file] {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    return in >> pid && process_gone(pid);
  };
  try {
    return std::make_unique<Session>(*driver_, starter.string(), args, app_id, ended);
  } catch (const Abandoned&) {
    throw std::runtime_error(program + " ended before its window opened; the driver and it wrote:\n" +
                             driver_output().substr(logged));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "; the driver and " + program + " wrote meanwhile:\n" +
                             driver_output().substr(logged));
  }
}

namespace {
std::unique_ptr<WindowHarness> suite_harness;
}

void HarnessEnvironment::SetUp() { suite_harness = std::make_unique<WindowHarness>(); }
void HarnessEnvironment::TearDown() { suite_harness.reset(); }
WindowHarness& harness() {
  if (!suite_harness) throw std::runtime_error("no window harness: add a HarnessEnvironment to the suite");
  return *suite_harness;
}

json invoke(const Session& s, const std::string& command, const json& args) {
  return s.execute_async(R"JS(
    const done = arguments[2];
    window.__QLM__.core.invoke(arguments[0], arguments[1]).then((value) => done({ ok: true, value }),
                                                               (error) => done({ ok: false, error }));
  )JS",
                         json::array({command, args}));
}

bool page_becomes(const Session& s, const std::string& condition, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        try {
          return s.execute("return !!(" + condition + ");") == true;
        } catch (const std::exception&) {
          return false;  // a page between two loads answers nothing
        }
      },
      timeout);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool name_on_session_bus(const std::string& name) {
  auto r = run_program({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                       fs::temp_directory_path(), {}, 60);
  if (r.code != 0) throw std::runtime_error("dbus-send ended with " + std::to_string(r.code));
  return r.out.find("boolean true") != std::string::npos;
}

bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd, const EnvChanges& env,
                      int timeout_s) {
  // Everything the child needs is made before the fork: other threads of this program (stand-in servers)
  // may hold the allocator's or the environment's lock at that moment, and the child gets it held.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos)
      vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(raw[0], raw.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  RunResult r{-1, {}};
  // The program's own children may keep the pipe open, so its end is told by waitpid, not by EOF.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  pollfd p{out[0], POLLIN, 0};
  bool open = true;
  while (std::chrono::steady_clock::now() < deadline) {
    if (open && ::poll(&p, 1, 20) > 0) {
      char buf[512];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      open = false;
    } else if (!open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      char buf[512];
      ssize_t n;
      while (open && ::poll(&p, 1, 0) > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
      }
      ::close(out[0]);
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return r;
    }
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return r;
}

}  // namespace qlm::test
