/*
 * Runs a program with posix_spawn, with its standard output and error sent to `out.txt` and
 * `err.txt` in the given folder. `wait` and `wait_for` reap it with waitpid, and `finished`
 * records the outcome once and clears `pid_`. `first_line` polls the output file.
 */
#include "tests/support/child_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "tests/support/files.hpp"

extern char** environ;

namespace qlm::test {

ChildProgram::ChildProgram(const std::filesystem::path& program, const std::filesystem::path& dir,
                           std::vector<std::string> args, std::vector<std::string> env)
    : out_(dir / "out.txt"), err_(dir / "err.txt") {
  // The program's path becomes argv[0].
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The given entries come first, and this process's environment follows them.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens run in the child before the program starts, making descriptors 1 and 2 the two
  // files.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed spawn leaves `pid_` at -1, so `signal`, `wait_for` and the destructor then do
  // nothing.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProgram::~ChildProgram() {
  // Killing and then reaping the child leaves no zombie process behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProgram::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

ChildOutcome ChildProgram::wait() {
  if (ended_) return *ended_;
  int status = 0;
  // Gives a default outcome, exit code -1, when nothing runs or waitpid fails.
  if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return {};
  return finished(status);
}

std::optional<ChildOutcome> ChildProgram::wait_for(std::chrono::milliseconds limit) {
  if (ended_) return ended_;
  for (auto until = std::chrono::steady_clock::now() + limit; pid_ > 0 && std::chrono::steady_clock::now() < until;) {
    int status = 0;
    // WNOHANG makes this a poll, every 10 ms until `limit` is reached.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return finished(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string ChildProgram::first_line(std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    const std::string out = read_file(out_);
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    // `wait_for` also serves as the 10 ms pause; once the child has ended with no newline, the
    // answer is empty.
    if (pid_ <= 0 || wait_for(std::chrono::milliseconds(10))) return {};
  }
  return {};
}

std::string ChildProgram::err() const { return read_file(err_); }

ChildOutcome ChildProgram::finished(int status) {
  // Cleared so that a later `signal` or destructor never acts on a process id the system has
  // reused.
  pid_ = -1;
  ChildOutcome o;
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  o.out = read_file(out_);
  o.err = read_file(err_);
  ended_ = o;
  return o;
}

}  // namespace qlm::test
