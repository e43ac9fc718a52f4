// The remembered sign-in in a real keyring, across starts of the client. Each start is a fresh process
// (this program run again with --start) that drives the account commands through the dispatcher with the
// Secret Service store the program uses; the account stand-in runs in the parent. Run through
// tests/platform/credential_keyring.sh, which gives it a keyring daemon on a private session bus.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/app.hpp"
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "core/build_config.hpp"
#include "platform/credential_store.hpp"
#include "tests/platform/credential_keyring_bus.hpp"
#include "tests/shell/recording_host.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace qlm::test {
namespace {

using client::Json;

Json args_for(const std::string& command) {
  if (command == "sign_in" || command == "sign_in_once")
    return {{"email", "wren@example.com"}, {"password", "pw"}, {"code", ""}, {"remember", command == "sign_in"}};
  return Json::object();
}

// The fd on which a start tells its parent it reached a "mark".
constexpr int kMarkFd = 3;

// One start of the client: each command's answer becomes a line "ok <json>" or "error <json>" of `out`.
// Besides commands: "early" reads the kept sign-in as the program's start does, "wait:<ms>" passes time as
// the page's own start does, "mark" writes a byte to kMarkFd.
int one_start(const std::string& out_path, const std::vector<std::string>& commands) {
  auto app = std::make_shared<client::App>();
  app->credentials = platform::secret_service_store();
  RecordingHost host(app);
  std::ofstream out(out_path);
  for (const auto& command : commands) {
    if (command == "early") {
      client::read_remembered_early(*app);
      continue;
    }
    if (command.rfind("wait:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(command.substr(5))));
      continue;
    }
    if (command == "mark") {
      if (write(kMarkFd, "m", 1) != 1) return 3;
      continue;
    }
    const std::string name = command == "sign_in_once" ? "sign_in" : command;
    bool handled = false;
    auto answered = start_command(host, name, args_for(command), &handled);
    if (!handled) return 2;
    const CommandAnswer& a = answered.get();
    out << (a.ok ? "ok " : "error ") << a.value.dump() << "\n";
  }
  // The process ends; its friends thread goes first.
  client::end_session(*app);
  std::unique_lock lock(app->friends_threads.mutex);
  app->friends_threads.changed.wait(lock, [&] { return app->friends_threads.running == 0; });
  return 0;
}

class RememberedSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.script("/account/game_login", {account_answer(200, {{"ok", true}, {"pass", "p.s"}, {"refresh", "kept-token"},
                                                                 {"account", {{"handle", "Wren"}}}})});
    service_.script("/account/game_refresh",
                    {account_answer(200, {{"ok", true}, {"pass", "p.s"}, {"account", {{"handle", "Wren"}}}})});
    // The friends thread of each start gets nothing to wait on.
    service_.script("/account/game_friends_wait", {Reply::json(503, "")});
  }

  // Starts the client once with these commands; their answers, one a line.
  std::vector<std::string> start(std::vector<std::string> commands) {
    return finish(spawn(std::move(commands)));
  }

  struct Started {
    pid_t pid = 0;
    std::string out;
    int marks = -1;  // read end of the start's kMarkFd
  };
  Started spawn(std::vector<std::string> commands) {
    Started started{0, (dir_.path() / ("start-" + std::to_string(starts_++))).string(), -1};
    std::vector<std::string> argv = {"/proc/self/exe", "--start", started.out};
    argv.insert(argv.end(), commands.begin(), commands.end());
    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    int marks[2];
    if (pipe(marks) != 0) {
      ADD_FAILURE() << "no pipe";
      return started;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, marks[1], kMarkFd);
    posix_spawn_file_actions_addclose(&actions, marks[0]);
    const int spawned =
        posix_spawn(&started.pid, "/proc/self/exe", &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(marks[1]);
    started.marks = marks[0];
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start the client";
      started.pid = 0;
    }
    return started;
  }
  // True once the start reached its next "mark"; false when it ended first.
  bool wait_for_mark(const Started& started) {
    char byte;
    return read(started.marks, &byte, 1) == 1;
  }
  std::vector<std::string> finish(const Started& started) {
    if (started.marks >= 0) close(started.marks);
    if (started.pid == 0) return {};
    int status = 0;
    waitpid(started.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::ifstream in(started.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t refreshes() { return server_.count("/account/game_refresh"); }

  TempDir dir_;
  int starts_ = 0;
  StandinServer server_;
  AccountStandin service_{server_};
  ScopedEnv registry_{"BRISKEL_REGISTRY", service_.base()};
};

TEST_F(RememberedSignIn, KeptSignInLastsAcrossStartsUntilSignedOut) {
  const std::string wren = R"(ok {"handle":"Wren"})";
  EXPECT_EQ(start({"sign_in"}), std::vector<std::string>{wren});
  EXPECT_EQ(start({"session", "sign_out"}), (std::vector<std::string>{wren, "ok null"}));
  ASSERT_EQ(refreshes(), 1u);
  for (const auto& seen : server_.log()) {
    if (seen.path != "/account/game_refresh") continue;
    EXPECT_EQ(seen.body, R"({"refresh":"kept-token","platform":"pc"})");
  }
  // Signed out: the next start remembers nothing and asks nobody.
  EXPECT_EQ(start({"session"}), std::vector<std::string>{"ok null"});
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(RememberedSignIn, SignInNotKeptForgetsAnEarlierOne) {
  EXPECT_EQ(start({"sign_in", "sign_in_once"}).size(), 2u);
  EXPECT_EQ(start({"session"}), std::vector<std::string>{"ok null"});
  EXPECT_EQ(refreshes(), 0u);
}

// Locks the keyring as a screen lock does; unlocked again when the test ends, however it ends.
struct LockedKeyring {
  LockedKeyring() { EXPECT_EQ(lock_login_collection(), ""); }
  ~LockedKeyring() { unlock(); }
  void unlock() {
    if (std::exchange(locked, false)) {
      EXPECT_EQ(unlock_login_collection(), "");
    }
  }
  bool locked = true;
};

// Signed out while the keyring is locked, the kept sign-in cannot be forgotten: the player learns that the
// next start may sign them back in, as it does once the keyring is unlocked.
TEST_F(RememberedSignIn, SignOutWithTheKeyringLockedSaysTheSignInIsKept) {
  const std::string wren = R"(ok {"handle":"Wren"})";
  EXPECT_EQ(start({"sign_in"}), std::vector<std::string>{wren});
  LockedKeyring locked;
  const std::string kept =
      "error " + client::error_from_text(
                     "You're signed out, but the keyring couldn't forget your saved sign-in (the "
                     "keyring is locked), so the next start may sign you in again.")
                     .dump();
  EXPECT_EQ(start({"sign_out"}), std::vector<std::string>{kept});
  locked.unlock();
  EXPECT_EQ(start({"session", "sign_out"}), (std::vector<std::string>{wren, "ok null"}));
  EXPECT_EQ(start({"session"}), std::vector<std::string>{"ok null"});
}

// A keyring still busy when the program starts (a desktop sign-in starts both at once) brings the kept
// sign-in back when it answers a while after the page asked for the session, not only soon after the start.
TEST_F(RememberedSignIn, AKeyringSlowAtStartStillBringsTheSignInBack) {
  const std::string wren = R"(ok {"handle":"Wren"})";
  EXPECT_EQ(start({"sign_in"}), std::vector<std::string>{wren});
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{daemon};

  // The program asks at its start; the page asks for the session a moment later.
  const Started started = spawn({"early", "wait:1500", "mark", "session"});
  ASSERT_TRUE(wait_for_mark(started));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(kill(daemon, SIGCONT), 0);
  EXPECT_EQ(finish(started), std::vector<std::string>{wren});
}

}  // namespace
}  // namespace qlm::test

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--start")
    return qlm::test::one_start(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
