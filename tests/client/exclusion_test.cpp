// What keeps overlapping commands from mixing a game folder: an uninstall holds its folder, `status`
// leaves the install record to a job that is writing it, and one press too many never starts two games.
#include <signal.h>

#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "platform/fs.hpp"
#include "tests/client/game_program.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/game_fixture.hpp"

namespace qlm::test {
namespace {

using platform::testing::Op;

// Holds the first file operation that `match` picks until opened.
class Gate {
 public:
  using Match = std::function<bool(Op, const fs::path& path, const fs::path& to)>;
  // The hook sees every file operation. Only the first matching one blocks, since used_ is set
  // then and later matches pass. It wakes wait_reached before blocking. Returning an empty
  // error_code lets the operation go ahead once opened.
  explicit Gate(Match match)
      : match_(std::move(match)), hook_([this](Op op, const fs::path& path, const fs::path& to) {
          if (!match_(op, path, to)) return std::error_code();
          std::unique_lock l(mutex_);
          if (used_) return std::error_code();
          used_ = true;
          changed_.notify_all();
          changed_.wait(l, [&] { return open_; });
          return std::error_code();
        }) {}
  // Opening on destruction frees a worker blocked in the hook when a test stops early.
  ~Gate() { open(); }
  bool wait_reached() {
    std::unique_lock l(mutex_);
    // Gives up after 30 s and returns false, so an operation that never comes fails the test
    // instead of hanging it.
    return changed_.wait_for(l, 30s, [&] { return used_; });
  }
  void open() {
    std::lock_guard l(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  Match match_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false, open_ = false;
  // Declared last, so it is destroyed first: the hook is removed before the mutex and condition
  // variable it uses go away.
  platform::testing::ScopedFaultHook hook_;
};

class Exclusion : public GameWorld {
 protected:
  void SetUp() override {
    GameWorld::SetUp();
    if (IsSkipped()) return;
    // The game script writes each start to this log, which game_starts reads back.
    env_.push_back(std::make_unique<ScopedEnv>("QLM_TEST_GAME_LOG", log.path().string()));
  }
  // Games started in the games folder are stopped, so none outlive the test.
  void TearDown() override { stop_games_in(games.path()); }
  void place_program(const std::string& id) {
    // The file is named as the "windows" platform names it.
    const fs::path program = folder(id) / core::program_file_for(*core::product_by_key(id), "windows");
    write_file(program, game_script);
    make_executable(program);
  }
  TempDir log;
  const Json quillmar{{"productId", "quillmar"}};
};

TEST_F(Exclusion, AnUninstallHoldsItsFolder) {
  publish("quillmar", "1.0.0", {{"Quillmar.exe", game_script}, {"a.dat", "a"}, {"b.dat", "b"}});
  ASSERT_TRUE(host.call("run_job", {{"productId", "quillmar"}, {"mode", "install"}}).ok);
  const std::string inside = folder("quillmar").string() + "/";
  // The first removal inside the folder blocks, so the uninstall stays part-way through while
  // holding the folder.
  auto gate = std::make_unique<Gate>(
      [&](Op op, const fs::path& path, const fs::path&) { return op == Op::remove && path.string().starts_with(inside); });
  auto uninstall = host.start("uninstall", quillmar);
  ASSERT_TRUE(gate->wait_reached());

  struct Case {
    const char* command;
    Json args;
    std::string message;
  };
  const Case cases[] = {
      // Nothing is downloading: each says what it waits for.
      {"run_job", {{"productId", "quillmar"}, {"mode", "install"}}, "Wait for the uninstall to finish first."},
      {"play", quillmar, "Wait for the uninstall to finish first."},
      {"uninstall", quillmar, "Wait for the uninstall to finish first."},
  };
  for (const auto& c : cases) {
    CommandAnswer a = host.call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (Json{{"message", c.message}, {"signed_out", false}})) << c.command;
  }
  EXPECT_TRUE(game_starts(log.path()).empty());
  EXPECT_TRUE(host.call("status", quillmar).ok) << "status still answers";

  gate->open();
  CommandAnswer removed = uninstall.get();
  ASSERT_TRUE(removed.ok) << removed.value;
  // Three removed: Quillmar.exe, a.dat and b.dat, with nothing left over.
  EXPECT_EQ(removed.value, (Json{{"removed", 3}, {"left", Json::array()}}));
  // Dropping the gate removes its hook before the folder is used again.
  gate.reset();
  EXPECT_TRUE(host.call("run_job", {{"productId", "quillmar"}, {"mode", "install"}}).ok) << "the folder is free again";
}

TEST_F(Exclusion, StatusLeavesTheRecordToTheJobWritingIt) {
  const std::map<std::string, std::string> files = {{"Quillmar.exe", "MZ program"}, {"a.dat", "a"}};
  publish("quillmar", "1.0.0", files);
  // The files exist but no install record does, so the job finds them already right and reports
  // "nothing".
  for (const auto& [name, bytes] : files) write_file(folder("quillmar") / name, bytes);  // found, not recorded
  // The job stops just before it moves its finished record into place.
  Gate gate([](Op op, const fs::path&, const fs::path& to) {
    return op == Op::rename && to.filename() == "installed.json";
  });
  auto job = host.start("run_job", {{"productId", "quillmar"}, {"mode", "install"}});
  ASSERT_TRUE(gate.wait_reached());
  // While the job holds its record back, status still answers version 1.0.0 and busy true without
  // writing the record itself.
  CommandAnswer status = host.call("status", quillmar);
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value["version"], "1.0.0");
  EXPECT_EQ(status.value["busy"], true);
  gate.open();
  CommandAnswer done = job.get();
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(done.value["nothing"], true);
  ASSERT_TRUE(core::read_install_record(folder("quillmar")));
  EXPECT_EQ(core::read_install_record(folder("quillmar"))->list.version, "1.0.0");
}

TEST_F(Exclusion, OnePlayAtATimeStartsOneCopy) {
  place_program("quillmar");
  StandinServer account_server;
  AccountStandin accounts(account_server);
  env_.push_back(std::make_unique<ScopedEnv>("BRISKEL_REGISTRY", account_server.base()));
  // The hand-off request is held, so the first play waits at the service while the second is
  // pressed.
  accounts.hold("/account/game_handoff", account_answer(200, {{"ok", true}, {"code", "c"}, {"account", "a"}}));
  // A held session lets play ask for a hand-off.
  app->session.value = core::Session{"pat", "pass", "refresh", nullptr};

  auto first = host.start("play", quillmar);
  ASSERT_TRUE(eventually([&] { return accounts.held() == 1; }));
  auto second = host.start("play", quillmar);
  // Time for a second press that were not held back to reach the service too.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(accounts.held(), 1);
  accounts.release_holds();
  EXPECT_EQ(first.get().value, (Json{{"running", true}}));
  // Both presses answer running, yet only one hand-off was asked for and only one game starts.
  EXPECT_EQ(second.get().value, (Json{{"running", true}}));
  EXPECT_EQ(account_server.count("/account/game_handoff"), 1u) << "the second press never asked for a hand-off";
  EXPECT_TRUE(eventually([&] { return !game_starts(log.path()).empty(); }));
  EXPECT_EQ(game_starts(log.path()).size(), 1u);
}

TEST_F(Exclusion, AReplacedGameIsStillReaped) {
  place_program("quillmar");
  place_program("racing");
  ASSERT_TRUE(host.call("play", quillmar).ok);
  ASSERT_TRUE(eventually([&] { return game_starts(log.path()).size() == 1; }));
  const GameStartRecord first = game_starts(log.path())[0];
  ASSERT_TRUE(host.call("play", {{"productId", "racing"}}).ok);
  // Starting racing made it the only game watched, so quillmar is no longer reported as running.
  EXPECT_EQ(host.call("game_running", quillmar).value, false) << "only the last game started is watched";
  EXPECT_EQ(host.call("game_running", {{"productId", "racing"}}).value, true);
  stop_game(first);
  // The replaced game, once stopped, is waited for and leaves no zombie process.
  EXPECT_TRUE(eventually([&] { return process_gone(first.pid); })) << "no zombie is left behind, though nobody asks";
}

}  // namespace
}  // namespace qlm::test
