// A game's whole life through the page's commands: status, install with progress, play, refusals while it
// runs, uninstall; with releases published by the release tool and served by the stand-in.
#include <signal.h>

#include <gtest/gtest.h>

#include "core/file_list.hpp"
#include "core/game_folder.hpp"
#include "tests/client/game_program.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/game_fixture.hpp"

namespace qlm::test {
namespace {

std::uint64_t zsize_of(const fs::path& root, std::string_view content) {
  return fs::file_size(root / "files" / (core::sha256_hex(content) + ".zst"));
}

class GameFlow : public GameWorld {
 protected:
  void SetUp() override {
    GameWorld::SetUp();
    // GameWorld may skip the test; then nothing else is set up.
    if (IsSkipped()) return;
    env_.push_back(std::make_unique<ScopedEnv>("QLM_TEST_GAME_LOG", log.path().string()));
  }
  // Kills by working folder, so a game that has not yet written its record is also stopped.
  void TearDown() override { stop_games_in(games.path()); }
  // Polls until at least n records exist and returns all of them, which may be more than n.
  std::vector<GameStartRecord> wait_starts(std::size_t n) {
    EXPECT_TRUE(eventually([&] { return game_starts(log.path()).size() >= n; })) << "the game did not start";
    return game_starts(log.path());
  }

  TempDir log;
};

TEST_F(GameFlow, InstallPlayAndUninstall) {
  const std::map<std::string, std::string> files = {
      {"Quillmar.exe", game_script},
      {"game.dat", random_bytes(400'000, 7)},
      {"config.ini", "[game]\nlevel=1\n"},
      {"packs/a.pck", random_bytes(30'000, 8)},
  };
  publish("quillmar", "1.0.0", files, "First release.");
  // The big file arrives slowly, so the download reports many steps.
  const std::string big = files.at("game.dat");
  const std::string big_path = "/files/" + core::sha256_hex(big) + ".zst";
  // The big file's stored copy is served at 1,000,000 bytes per second; 400,000 random bytes
  // barely compress, so the download takes about 0.4 s.
  Reply slow = Reply::ok(read_file(root / big_path.substr(1)));
  slow.bytes_per_second = 1'000'000;
  server.script(big_path, {slow});

  // size sums the raw contents and zsize the compressed files; status reports them as size and
  // download.
  std::uint64_t size = 0, zsize = 0;
  for (const auto& [name, content] : files) {
    size += content.size();
    zsize += zsize_of(root.path(), content);
  }
  const Json product{{"productId", "quillmar"}};

  // Before install nothing is installed, all four files and the whole download are pending, and
  // uninstall is not offered.
  CommandAnswer status = host.call("status", product);
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value, (Json{{"state", "install"}, {"busy", false}, {"version", "1.0.0"}, {"installed", nullptr},
                                {"notes", "First release."}, {"size", size}, {"download", zsize}, {"files", 4},
                                {"folder", folder("quillmar").string()}, {"can_uninstall", false}}));

  CommandAnswer job = host.call("run_job", {{"productId", "quillmar"}, {"mode", "install"}});
  ASSERT_TRUE(job.ok) << job.value;
  EXPECT_EQ(job.value,
            (Json{{"version", "1.0.0"}, {"replaced", 4}, {"downloaded", zsize}, {"removed", 0}, {"nothing", false}}));
  {
    // The slot is read under its mutex; empty means the finished job let go of it.
    std::lock_guard l(app->job_slot.mutex);
    EXPECT_FALSE(app->job_slot.value) << "the slot is empty after the job";
  }
  const auto progress = host.events("progress");
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front().payload["stage"], "checking");
  EXPECT_EQ(progress[progress.size() - 2].payload["stage"], "applying");
  EXPECT_EQ(progress.back().payload["stage"], "done");
  int downloading = 0;
  // Each checking or downloading event comes at least 80 ms after the one before, so reports are
  // spaced out; about 0.4 s of download therefore yields two or more.
  for (std::size_t i = 1; i < progress.size(); ++i) {
    const std::string stage = progress[i].payload["stage"];
    if (stage == "downloading") ++downloading;
    if (stage == "checking" || stage == "downloading") {
      EXPECT_GE(progress[i].at - progress[i - 1].at, 80ms) << "event " << i << " " << progress[i].payload;
    }
  }
  EXPECT_GE(downloading, 2) << "a download of about 0.4 s reports more than once";
  EXPECT_EQ(folder_files(folder("quillmar")), files);

  // After install nothing is left to download and uninstall is offered.
  status = host.call("status", product);
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value["state"], "ready");
  EXPECT_EQ(status.value["installed"], "1.0.0");
  EXPECT_EQ(status.value["download"], 0);
  EXPECT_EQ(status.value["files"], 0);
  EXPECT_EQ(status.value["can_uninstall"], true);

  CommandAnswer play = host.call("play", product);
  ASSERT_TRUE(play.ok) << play.value;
  EXPECT_EQ(play.value, (Json{{"running", true}}));
  auto starts = wait_starts(1);
  ASSERT_EQ(starts.size(), 1u);
  // The game records its working folder as it saw it, so the comparison uses the canonical path.
  EXPECT_EQ(starts[0].cwd, fs::canonical(folder("quillmar")).string());
  EXPECT_EQ(starts[0].args, std::vector<std::string>{}) << "signed out, the main game gets no arguments";

  EXPECT_EQ(host.call("game_running", product).value, true);
  // A second play answers running without starting another copy: one start record remains.
  EXPECT_EQ(host.call("play", product).value, (Json{{"running", true}})) << "already running: no second copy";
  CommandAnswer refused = host.call("run_job", {{"productId", "quillmar"}, {"mode", "repair"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, (Json{{"message", "Close the game first: updates and repairs wait until it isn't running."},
                                 {"signed_out", false}}));
  refused = host.call("uninstall", product);
  EXPECT_EQ(refused.value, (Json{{"message", "Close the game first."}, {"signed_out", false}}));
  status = host.call("status", product);
  EXPECT_EQ(status.value["state"], "running");
  EXPECT_EQ(status.value["installed"], "1.0.0");
  EXPECT_EQ(game_starts(log.path()).size(), 1u);

  // stop_game sends SIGTERM; the launcher must notice the end and reap the process.
  stop_game(starts[0]);
  EXPECT_TRUE(eventually([&] { return host.call("game_running", product).value == false; }));
  EXPECT_TRUE(eventually([&] { return process_gone(starts[0].pid); })) << "the ended game is reaped";

  // A file the release did not bring: uninstall removes the 4 release files, lists saves.dat as
  // left and keeps it, and deletes the install record.
  write_file(folder("quillmar") / "saves.dat", "the player's own");
  CommandAnswer removed = host.call("uninstall", product);
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_EQ(removed.value, (Json{{"removed", 4}, {"left", {"saves.dat"}}}));
  EXPECT_FALSE(core::read_install_record(folder("quillmar")));
  EXPECT_EQ(read_file(folder("quillmar") / "saves.dat"), "the player's own");
  EXPECT_EQ(host.call("status", product).value["state"], "install");
}

TEST_F(GameFlow, ArgumentsAndHandOff) {
  StandinServer account_server;
  AccountStandin accounts(account_server);
  env_.push_back(std::make_unique<ScopedEnv>("BRISKEL_REGISTRY", account_server.base()));
  for (const char* id : {"quillmar", "racing", "casinos"}) {
    const fs::path program = folder(id) / core::program_file_for(*core::product_by_key(id), "windows");
    write_file(program, game_script);
    make_executable(program);
  }
  const std::string handoff = (settings_dir / "handoff-").string();
  struct Case {
    const char* id;
    bool signed_in;
    bool service_answers;
    std::vector<std::string> args;
  };
  // Signed out, casinos gets only its product argument and racing none; signed in with an
  // answering service, --handoff names handoff-<id>.json in the settings folder; a failing service
  // starts the game without a hand-off.
  const Case cases[] = {
      {"casinos", false, true, {"--", "--product=casinos"}},
      {"racing", false, true, {}},
      {"casinos", true, true, {"--", "--product=casinos", "--handoff=" + handoff + "casinos.json"}},
      {"racing", true, true, {"--", "--handoff=" + handoff + "racing.json"}},
      {"quillmar", true, false, {}},  // the service fails: the game starts without a hand-off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    {
      std::lock_guard l(app->session.mutex);
      if (c.signed_in)
        app->session.value = core::Session{"pat", "pass", "refresh-token", Json{{"handle", "pat"}}};
      else
        app->session.value.reset();
    }
    account_server.clear_log();
    accounts.script("/account/game_handoff",
                    {c.service_answers ? account_answer(200, {{"ok", true}, {"code", "one-time"}, {"account", "a-1"}})
                                       : account_answer(200, {{"ok", false}, {"error", "Not now."}})});
    // Records pile up across cases, so the start is found by its folder.
    const auto before = game_starts(log.path()).size();
    CommandAnswer play = host.call("play", {{"productId", c.id}});
    ASSERT_TRUE(play.ok) << play.value;
    const auto starts = wait_starts(before + 1);
    const auto it = std::find_if(starts.begin(), starts.end(),
                                 [&](const GameStartRecord& s) { return s.cwd == fs::canonical(folder(c.id)).string(); });
    ASSERT_NE(it, starts.end());
    EXPECT_EQ(it->args, c.args);
    // The hand-off request is sent only when signed in and carries the refresh token; its file
    // holds the code and account.
    EXPECT_EQ(account_server.count("/account/game_handoff"), c.signed_in ? 1u : 0u);
    if (c.signed_in && c.service_answers) {
      EXPECT_EQ(Json::parse(read_file(settings_dir / (std::string("handoff-") + c.id + ".json"))),
                (Json{{"code", "one-time"}, {"account", "a-1"}}));
      EXPECT_EQ(Json::parse(account_server.log().back().body)["refresh"], "refresh-token");
    }
    stop_game(*it);
    // casinos and racing each appear twice; deleting the record keeps the second case from
    // matching the first case's start.
    fs::remove(log / (std::to_string(it->pid) + ".start"));
    EXPECT_TRUE(eventually([&] { return host.call("game_running", {{"productId", c.id}}).value == false; }));
  }
}

TEST_F(GameFlow, PlayRefusals) {
  // A folder named like racing's program is not a program, so racing counts as missing.
  write_file(folder("racing") / "QuillmarRacing.exe" / "inside", "a folder named like the program");
  struct Case {
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {{{"productId", "client"}}, "No such game."},
      {{{"productId", "quillmar"}}, "The game isn't in its folder. Choose Repair to put it back."},
      {{{"productId", "racing"}}, "The game isn't in its folder. Choose Repair to put it back."},
  };
  for (const auto& c : cases) {
    CommandAnswer a = host.call("play", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (Json{{"message", c.message}, {"signed_out", false}})) << c.args;
  }
  // A program file that cannot run: the failure reason sits inside the parentheses and the game is
  // not counted as running.
  write_file(folder("casinos") / "QuillmarCasinos.exe", "not a program anyone can run");
  CommandAnswer a = host.call("play", {{"productId", "casinos"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.message().starts_with("The game didn't start (")) << a.message();
  EXPECT_TRUE(a.message().ends_with("). Choose Repair, then try again.")) << a.message();
  EXPECT_EQ(host.call("game_running", {{"productId", "casinos"}}).value, false);
}

}  // namespace
}  // namespace qlm::test
