/*
 * Starts a real process whose executable is a file the test names, so that file is in use. The
 * constructor copies /bin/sleep there, runs it for 600 seconds, and polls /proc/<pid>/exe until
 * that link resolves to the file. The destructor kills the process and reaps it.
 */
#include "tests/support/running_program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace qlm::test {

RunningProgram::RunningProgram(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  std::string program = path.string();
  std::string seconds = "600";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("could not start " + program);
  }
  // posix_spawn may return before the exec; the file is busy only once the child runs it.
  const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
  // There are up to 500 checks 5 ms apart, about 2.5 s in all; a failed read or comparison counts
  // as not started yet.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (std::filesystem::equivalent(std::filesystem::read_symlink(exe, ec), path, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("the program did not start");
}

RunningProgram::~RunningProgram() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting after the kill reaps the child, so no zombie outlives the object.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace qlm::test
