#include "shell/restart.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace qlm::shell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* exit_marker = nullptr;

// The old copy: a descriptor without close-on-exec (as a library's socket may be) and an exit handler
// (as the TLS library registers), then the restart. Runs in a child process.
[[noreturn]] void old_copy(const fs::path& dir) {
  int leaked = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (leaked < 0) std::_Exit(3);
  static std::string marker = (dir / "exit handlers ran").string();
  exit_marker = marker.c_str();
  std::atexit([] { std::ofstream(exit_marker) << "ran"; });
  if (::chdir(dir.c_str()) != 0) std::_Exit(4);
  // The new copy lists its open descriptors on its standard output, then says it is done.
  int out = ::open("fds", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || ::dup2(out, 1) < 0) std::_Exit(5);
  ::close(out);
  restart_program("/bin/sh", {"old-name", "-c", "ls /proc/$$/fd; : > done"});
}

TEST(Restart, EndsWithoutExitHandlersAndStartsTheNewCopyWithTheStandardDescriptorsOnly) {
  test::TempDir dir;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) old_copy(dir.path());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(dir / "exit handlers ran"));
  // The new copy is not our child: wait for what it leaves.
  for (int i = 0; i < 1000 && !fs::exists(dir / "done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(dir / "fds"), "0\n1\n2\n");
}

}  // namespace
}  // namespace qlm::shell
