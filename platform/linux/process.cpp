#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace qlm::platform {
namespace {

// True once `pid` is reaped or can no longer be waited for (not our child any more).
bool reap_if_ended(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r == -1 && errno == EINTR);
  return r != 0;
}

// Collects children whose Process was dropped while they ran and waits for them, so they do not stay
// zombies. No SIGCHLD handler: other code waits for its own children and must keep their statuses.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: its thread may still be waiting when static destructors run.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void adopt(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      pids_.push_back(pid);
      if (!started_) {
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          // No thread now; the next adopt tries again and then takes this pid too.
          return;
        }
      }
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pids_.empty(); });
      std::erase_if(pids_, reap_if_ended);
      // A released game may run for hours; looking twice a second costs nothing and needs no signal.
      if (!pids_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(500));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool started_ = false;
};

std::string error_text(int err) { return std::generic_category().message(err); }

// posix_spawn's C objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool has_actions = false;
  bool has_attr = false;
  ~SpawnSetup() {
    if (has_actions) posix_spawn_file_actions_destroy(&actions);
    if (has_attr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Process::Process(pid_t pid) : pid_(pid) {}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::exchange(other.ended_, false)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    ended_ = std::exchange(other.ended_, false);
  }
  return *this;
}

Process::~Process() { release(); }

bool Process::has_ended() {
  if (pid_ <= 0 || ended_) return true;
  ended_ = reap_if_ended(pid_);
  return ended_;
}

void Process::release() {
  if (pid_ > 0 && !ended_ && !reap_if_ended(pid_)) Reaper::instance().adopt(pid_);
  pid_ = -1;
  ended_ = false;
}

qlm::expected<Process, std::string> start_process(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& working_dir) {
  if (argv.empty() || argv[0].empty()) return qlm::unexpected(error_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  int err = posix_spawn_file_actions_init(&setup.actions);
  if (err) return qlm::unexpected(error_text(err));
  setup.has_actions = true;
  err = posix_spawnattr_init(&setup.attr);
  if (err) return qlm::unexpected(error_text(err));
  setup.has_attr = true;

  err = posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  // The launcher's own descriptors (its single-instance socket, downloads in flight) are not the
  // game's: a game holding the socket would keep the next launcher from starting.
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // Signal masks and ignored signals survive exec; the game starts with the defaults instead of
  // whatever the launcher's threads blocked or ignored.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!err) err = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (!err) err = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (!err) err = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err) return qlm::unexpected(error_text(err));

  pid_t pid = -1;
  // glibc reports a failed chdir or exec (ENOENT, EACCES, ENOEXEC ...) as posix_spawn's result.
  err = posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  if (err) return qlm::unexpected(error_text(err));
  return Process(pid);
}

}  // namespace qlm::platform
