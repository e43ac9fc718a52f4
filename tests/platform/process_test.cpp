/*
 * Tests starting a child program. The child must get its argument vector and working folder
 * exactly and inherit only descriptors 0, 1 and 2. has_ended must turn true once it exits, and it
 * must be reaped so no zombie stays, even when its Process record is dropped, replaced or moved
 * from. QLM_RECORD_ARGS names the helper that writes its folder and arguments to `record`.
 * `eventually` polls for a condition, and `gone` looks in /proc to tell whether a process id is
 * still in the table.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 5 ms. It returns false only if 20 seconds pass while done() is still false.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gone from the process table: neither running nor left as a zombie.
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Splits at each NUL, and text after the last NUL is dropped. The record ends every part with a
// NUL, so "a\0b\0" gives {a, b}.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(s.substr(start, end - start));
  return parts;
}

// The folder name and arguments hold shell metacharacters, an empty string, a newline and
// non-ASCII bytes. The record matches, and the `touch` argument creates nothing, only if no shell
// reinterprets them.
TEST(StartProcess, GivesTheProgramItsExactArgumentsAndWorkingFolder) {
  test::TempDir dir;
  const fs::path work = dir / "game folder; $HOME";
  fs::create_directories(work);
  // What a shell would split, expand or run must reach the program unchanged.
  const std::vector<std::string> argv = {QLM_RECORD_ARGS, "--", "--handoff=/tmp/a b/handoff.json", "",
                                         "$HOME", "*", "'quoted' \"twice\"", "a;touch pwned", "line\nbreak",
                                         "caf\xc3\xa9"};
  auto p = start_process(argv, work);
  ASSERT_TRUE(p) << p.error();
  EXPECT_GT(p->pid(), 0);
  ASSERT_TRUE(eventually([&] { return p->has_ended(); }));

  std::ifstream in(work / "record", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  auto parts = split_nul(s.str());
  ASSERT_FALSE(parts.empty());
  // canonical resolves the folder as getcwd reports it, so links in the temporary path do not
  // cause a mismatch.
  EXPECT_EQ(fs::path(parts[0]), fs::canonical(work));
  EXPECT_EQ(std::vector<std::string>(parts.begin() + 1, parts.end()), argv);
  EXPECT_FALSE(fs::exists(work / "pwned"));
  EXPECT_TRUE(gone(p->pid())) << "has_ended reaps the child";
}

// has_ended may be asked repeatedly: it stays false while the child sleeps, then turns true after
// SIGKILL and stays true. By then the child is reaped.
TEST(StartProcess, HasEndedTurnsTrueOnceTheProgramExits) {
  test::TempDir dir;
  auto p = start_process({"/bin/sleep", "30"}, dir.path());
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->has_ended());
  EXPECT_FALSE(p->has_ended());
  ASSERT_EQ(::kill(p->pid(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return p->has_ended(); }));
  EXPECT_TRUE(p->has_ended());
  EXPECT_TRUE(gone(p->pid()));
}

// The pipe is inheritable, so the test passes only if start_process keeps every descriptor except
// 0, 1 and 2 from the child. `--wait` keeps the helper alive while its /proc fd listing is read.
TEST(StartProcess, HandsTheProgramNoDescriptorButTheStandardThree) {
  test::TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable on purpose
  auto p = start_process({QLM_RECORD_ARGS, "--wait"}, dir.path());
  ASSERT_TRUE(p) << p.error();
  // Read once the program runs its own code: before that its loader has libraries open.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "record"); }));
  std::vector<std::string> open;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(p->pid()) + "/fd"))
    open.push_back(e.path().filename().string());
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
  ::close(fds[0]);
  ::close(fds[1]);
  ::kill(p->pid(), SIGKILL);
}

// Losing the Process record in each of three ways must not kill the child. After SIGKILL the child
// must still leave the process table instead of staying a zombie.
TEST(StartProcess, AChildWhoseRecordIsDroppedOrReplacedIsStillReaped) {
  struct Case {
    const char* name;
    std::function<void(std::optional<Process>&)> forget;
  };
  const Case cases[] = {
      {"dropped", [](std::optional<Process>& p) { p.reset(); }},
      {"replaced", [](std::optional<Process>& p) { *p = Process(); }},
      {"moved from, then dropped",
       [](std::optional<Process>& p) {
         Process moved(std::move(*p));
         p.reset();
       }},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start_process({"/bin/sleep", "30"}, dir.path());
    ASSERT_TRUE(started) << started.error();
    const pid_t pid = started->pid();
    std::optional<Process> p(std::move(*started));
    c.forget(p);
    EXPECT_FALSE(gone(pid)) << "forgetting the record leaves the program running";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "left as a zombie";
  }
}

// The child is first seen as a zombie while its record still exists. Dropping the record at the
// end of the block must then reap it.
TEST(StartProcess, AChildThatEndedBeforeItsRecordIsDroppedLeavesNoZombie) {
  test::TempDir dir;
  pid_t pid;
  {
    auto p = start_process({"/bin/true"}, dir.path());
    ASSERT_TRUE(p) << p.error();
    pid = p->pid();
    // Ended but never asked about: a zombie until someone waits.
    ASSERT_TRUE(eventually([&] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // In /proc/<pid>/stat the state letter follows the command name's closing parenthesis and a
      // space.
      return line.find(") Z ") != std::string::npos;
    }));
  }
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
}

// The text is the system's message for the failing errno. A missing program or folder gives
// ENOENT's text, and a file without execute permission or a folder given as the program gives
// EACCES's. An empty argument vector gives EINVAL's.
TEST(StartProcess, AFailedStartGivesTheSystemErrorText) {
  test::TempDir dir;
  std::ofstream(dir / "not-executable") << "data";
  fs::permissions(dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir / "a folder");
  struct Case {
    std::vector<std::string> argv;
    fs::path work;
    std::string error;
  };
  const Case cases[] = {
      {{(dir / "missing").string()}, dir.path(), "No such file or directory"},
      {{(dir / "not-executable").string()}, dir.path(), "Permission denied"},
      {{(dir / "a folder").string()}, dir.path(), "Permission denied"},
      {{"/bin/true"}, dir / "no such folder", "No such file or directory"},
      {{}, dir.path(), "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(no arguments)" : c.argv[0]);
    auto p = start_process(c.argv, c.work);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
  }
}

}  // namespace
}  // namespace qlm::platform
