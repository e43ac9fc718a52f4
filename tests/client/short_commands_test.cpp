/*
 * Tests the client's short commands (settings_set, set_folder, locate_install, job_control,
 * restart_client, open_link, client_info, game_running, pick_folder) by calling them through the
 * fixture's helpers. Each test then checks the answer and the state the command touches: the
 * in-memory settings, the saved settings file, the job in the app's job slot, and what the
 * recording host was asked to do. A job placed in the slot by start_job changes how several
 * commands answer. A folder hold and the running-game record play the same role for folder changes
 * and game_running.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <limits>

#include "core/build_config.hpp"
#include "core/game_folder.hpp"
#include "core/job.hpp"
#include "tests/client/client_fixture.hpp"
#include "tests/support/files.hpp"

// Needed so the spawned sleep child inherits this test process's environment.
extern char** environ;

namespace qlm::test {
namespace {

using shell::Json;
namespace fs = std::filesystem;

class ShortCommands : public ClientFixture {
 protected:
  // Creates a fresh job control and stores it in the app's job slot under the slot's mutex, so
  // commands that look for a running job find it. The returned pointer lets a test read that same
  // job's limit, paused and cancel flags. The job stays in the slot until a test resets it.
  core::JobControlPtr start_job() {
    auto job = core::new_job_control();
    std::lock_guard l(app->job_slot.mutex);
    app->job_slot.value = job;
    return job;
  }
  // Where a settings save lands in the temp folder; tests check that it exists, or compare its
  // parsed content with the in-memory settings.
  fs::path file() { return dir / "settings" / "settings.json"; }
  // The default install folder for a game with this display name, as the settings view reports it
  // when no folder was chosen.
  std::string folder_of(const char* name) { return (dir / "local" / "Programs" / name).string(); }
};

// The setting is kilobytes and the job limit is bytes: 500 becomes 500 × 1024 = 512000. Only
// non-negative JSON integers are taken; floats (even 2.0), strings, null, negatives and 2^64 leave
// both the job and the setting alone.
TEST_F(ShortCommands, SpeedLimitOnlyTakesIntegersFromZeroUp) {
  auto job = start_job();
  // 777 is a value no case produces, so an ignored patch shows as an untouched limit.
  job->set_limit(777);
  struct Case {
    Json value;
    std::optional<std::uint64_t> limit;  // none: ignored, limit and setting unchanged
  };
  // 2^54 × 1024 = 2^64, one past the 64-bit range, so it comes out as this maximum. 2^54 − 1 gives
  // 2^64 − 1024, which still fits and is kept exact; 2^63 also clamps.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {500, 512000},
      {0, 0},
      {Json(1ull << 54), max},
      {Json((1ull << 54) - 1), ((1ull << 54) - 1) * 1024},
      {Json(1ull << 63), max},
      {Json::parse("18446744073709551616"), std::nullopt},  // 2^64 is no 64-bit integer
      {-1, std::nullopt},
      {1.5, std::nullopt},
      {Json::parse("2.0"), std::nullopt},
      {"500", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both the limit and the stored setting are reset before each case, so the previous case
    // cannot hide whether this one was applied.
    job->set_limit(777);
    {
      std::lock_guard l(app->settings.mutex);
      // Written straight into the settings under their mutex, bypassing the command, so an ignored
      // case must still show 3.
      app->settings.value["limit_kb"] = 3;
    }
    Json view = ok("settings_set", {{"patch", {{"limit_kb", c.value}}}});
    if (c.limit) {
      EXPECT_EQ(job->limit.load(), *c.limit) << c.value.dump();
      EXPECT_EQ(view["limit_kb"], c.value) << c.value.dump();
    } else {
      EXPECT_EQ(job->limit.load(), 777u) << c.value.dump();
      EXPECT_EQ(view["limit_kb"], 3) << c.value.dump();
    }
    // Every case saves, including ignored ones, and the file must match the in-memory settings.
    EXPECT_EQ(Json::parse(read_file(file())), settings()) << "saved";
  }
}

// The whole patch is all-or-nothing. When the autostart change fails, auto_update and limit_kb are
// not applied either: the job's limit stays at a new job's 0, the settings stay at their defaults,
// and no settings file is written.
TEST_F(ShortCommands, ALoginEntryThatCannotChangeAppliesNothing) {
  start_job();
  // Makes the recording host's autostart write fail with this text, which the refusal quotes in
  // parentheses.
  host.autostart_write_error = "no autostart folder";
  Json refusal =
      refused("settings_set", {{"patch", {{"autostart", true}, {"auto_update", false}, {"limit_kb", 9}}}});
  EXPECT_EQ(
      refusal,
      client_error(
          "Couldn't change whether the Quillmar client starts when you sign in (no autostart folder)."));
  EXPECT_EQ(settings(), client::default_settings());
  EXPECT_EQ(app->job_slot.value->limit.load(), 0u);
  EXPECT_FALSE(fs::exists(file())) << "nothing saved";
}

// Known keys with the right type are applied. Unknown keys such as theme are dropped from the
// view, and the view carries default folders for games with no chosen folder.
TEST_F(ShortCommands, PatchesApplyTheirKnownKeysAndAreAlwaysSaved) {
  host.autostart = true;
  Json view = ok("settings_set", {{"patch", {{"autostart", true}, {"auto_update", false}, {"theme", "x"}}}});
  EXPECT_EQ(host.autostart_calls, std::vector<bool>{true}) << "asked even when it already was on";
  EXPECT_EQ(view["autostart"], true);
  EXPECT_EQ(view["auto_update"], false);
  EXPECT_FALSE(view.contains("theme"));
  EXPECT_EQ(view["folders"]["racing"], folder_of("Quillmar Racing"));

  // Non-object patches and known keys with wrong types apply nothing yet still save. Removing the
  // file first proves each call wrote it again, and autostart_calls staying at 1 shows "yes" was
  // not taken as true.
  for (Json patch : {Json(5), Json("x"), Json::array(), Json{{"autostart", "yes"}, {"auto_update", 1}}}) {
    fs::remove(file());
    ok("settings_set", {{"patch", patch}});
    EXPECT_TRUE(fs::exists(file())) << patch.dump();
  }
  EXPECT_EQ(host.autostart_calls.size(), 1u);
  EXPECT_EQ(settings()["autostart"], true);
  EXPECT_EQ(settings()["auto_update"], false);
}

// The folder text is kept exactly: a name may end in any kind of space, and trimming it would install the
// game into a sibling folder.
TEST_F(ShortCommands, SetFolderStoresAbsoluteFoldersAsGiven) {
  struct Case {
    std::string dir;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {"/games/Quillmar Racing ", "/games/Quillmar Racing "},
      {"/games/wide\u00a0", "/games/wide\u00a0"},
      {"/games/\u3000wide\u3000", "/games/\u3000wide\u3000"},
      {"  /games/Quillmar Racing", nullptr},
      {"\u3000/games/wide", nullptr},
      {"/", "/"},
      {"games/racing", nullptr},
      {"./games", nullptr},
      {"C:\\Games\\Quillmar", nullptr},
      {"C:games", nullptr},
      {"   ", nullptr},
      {"", nullptr},
      {std::string("/games/a\0b", 10), nullptr},  // a NUL would cut the path short
      {"/" + std::string(client::kMaxFolderPath, 'a'), nullptr},
  };
  for (const auto& c : cases) {
    // Reset before each case, so a refused case is seen as /known remaining.
    client::set_install_folder(*app, "racing", "/known");
    auto answer = call("set_folder", {{"productId", "racing"}, {"dir", c.dir}});
    if (c.stored) {
      // Only the first 40 characters are printed, because one case is longer than kMaxFolderPath.
      ASSERT_TRUE(answer->ok) << c.dir.substr(0, 40);
      EXPECT_EQ(answer->value["folders"]["racing"], std::string(c.stored));
      EXPECT_EQ(Json::parse(read_file(file()))["folders"]["racing"], std::string(c.stored));
    } else {
      EXPECT_EQ(answer->value,
                client_error("Choose a full folder path, such as /home/player/Games/Quillmar."))
          << c.dir.substr(0, 40);
      EXPECT_EQ(settings()["folders"]["racing"], "/known") << c.dir.substr(0, 40);
    }
  }
}

// Only what the next start can read back and use is stored: the games' own ids, and a folder no other game
// already uses (by its setting, its default folder, or its install record there).
TEST_F(ShortCommands, SetFolderRefusesWhatCouldNotBeUsed) {
  // Three ways a folder can belong to another game are set up: quillmar's setting, casinos'
  // default folder, and casinos' install record written into dir/other. The assertion confirms
  // that record reads back.
  client::set_install_folder(*app, "quillmar", "/games/q");
  const core::FileEntry program{"QuillmarCasinos.exe", std::string(64, 'a'), 1, 1};
  ASSERT_TRUE(core::write_install_record(dir / "other", "casinos", core::FileList{"1.0.0", {program}}));
  ASSERT_TRUE(core::read_install_record(dir / "other"));
  const std::string taken = " already uses this folder. Choose another folder for Quillmar Racing.";
  struct Case {
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {{{"productId", "mystery"}, {"dir", "/m"}}, "No such game."},
      {{{"productId", "client"}, {"dir", "/m"}}, "No such game."},
      {{{"productId", "racing"}, {"dir", "/games/q/"}}, "Quillmar" + taken},
      {{{"productId", "racing"}, {"dir", folder_of("Quillmar Casinos")}}, "Quillmar Casinos" + taken},
      {{{"productId", "racing"}, {"dir", (dir / "other").string()}}, "Quillmar Casinos" + taken},
  };
  // Refusals must leave the settings exactly as this snapshot.
  const Json before = settings();
  for (const auto& c : cases) {
    EXPECT_EQ(refused("set_folder", c.args), client_error(c.message)) << c.args;
    EXPECT_EQ(settings(), before) << c.args;
  }
  // "/games/q/" was refused for racing, so a trailing slash still matches quillmar's folder; a
  // game may be given the folder it already has.
  EXPECT_EQ(ok("set_folder", {{"productId", "quillmar"}, {"dir", "/games/q"}})["folders"]["quillmar"], "/games/q")
      << "a game's own folder stays its own";
}

TEST_F(ShortCommands, LocateInstallAdoptsAFolderHoldingAGame) {
  // A folder holding QuillmarRacing.exe is read as the racing game's install.
  write_file(dir / "found" / "QuillmarRacing.exe", "program");
  EXPECT_EQ(refused("locate_install", {{"dir", " " + (dir / "found").string()}})["message"],
            " " + (dir / "found").string() + " isn't a full folder path.")
      << "no trimming";
  Json answer = ok("locate_install", {{"dir", (dir / "found").string()}});
  EXPECT_EQ(answer["product"], "racing");
  EXPECT_EQ(answer["settings"]["folders"]["racing"], (dir / "found").string());
  EXPECT_EQ(Json::parse(read_file(file()))["folders"], (Json{{"racing", (dir / "found").string()}}));
  // Unlike a start with --adopt, adopting through this command leaves no notice for client_info.
  EXPECT_FALSE(app->notice.value) << "no notice";

  EXPECT_EQ(
      refused("locate_install", {{"dir", "games"}}),
      (Json{{"message", "games isn't a full folder path."}, {"signed_out", false}, {"needs_code", false}}));
  // The local folder holds the Programs tree but no game program directly, so nothing is found
  // there.
  EXPECT_EQ(refused("locate_install", {{"dir", (dir / "local").string()}})["message"],
            "No Quillmar game was found in " + (dir / "local").string() + ".");
  EXPECT_EQ(settings()["folders"], (Json{{"racing", (dir / "found").string()}}));
}

// Adopting a folder follows the same rules as choosing one: no NUL, and no folder another game uses.
TEST_F(ShortCommands, LocateInstallRefusesWhatSetFolderRefuses) {
  write_file(dir / "found" / "QuillmarRacing.exe", "program");
  // The found folder already belongs to quillmar by its setting, so adopting it for racing is
  // refused.
  client::set_install_folder(*app, "quillmar", (dir / "found").string());
  const Json before = settings();
  EXPECT_EQ(refused("locate_install", {{"dir", (dir / "found").string()}})["message"],
            "Quillmar already uses this folder. Choose another folder for Quillmar Racing.");
  // The system would read the path only up to the NUL: here a file, in which any game's program "exists".
  const std::string cut = (dir / "found" / "QuillmarRacing.exe").string() + std::string(1, '\0');
  EXPECT_EQ(refused("locate_install", {{"dir", cut}})["message"],
            "Choose a full folder path, such as /home/player/Games/Quillmar.");
  EXPECT_EQ(settings(), before);
}

// A game's folder cannot move under its own running job: the job would finish in the old folder and the
// game would then read as not installed. Another game's job is no reason to refuse.
TEST_F(ShortCommands, AGamesFolderStaysWhileItsJobRuns) {
  write_file(dir / "found" / "QuillmarRacing.exe", "program");
  client::set_install_folder(*app, "racing", (dir / "old").string());
  const Json before = settings();
  {
    // A Job hold on racing's current folder lasts until the end of this block; releasing it lets
    // locate_install succeed afterwards.
    auto hold = client::hold_folder(app->folder_holds, dir / "old", client::FolderUse::Job);
    ASSERT_TRUE(hold);
    const std::string wait = "Wait for the download to finish or stop it first.";
    EXPECT_EQ(refused("set_folder", {{"productId", "racing"}, {"dir", (dir / "new").string()}}), client_error(wait));
    EXPECT_EQ(refused("locate_install", {{"dir", (dir / "found").string()}}), client_error(wait));
    EXPECT_EQ(settings(), before);
    // Quillmar's folder is not held, so it may still change.
    ok("set_folder", {{"productId", "quillmar"}, {"dir", (dir / "q").string()}});
  }
  EXPECT_EQ(ok("locate_install", {{"dir", (dir / "found").string()}})["product"], "racing") << "after the job";
}

TEST_F(ShortCommands, JobControlChangesOnlyTheRunningJob) {
  // Without a job in the slot, the command does nothing and answers null.
  EXPECT_EQ(ok("job_control", {{"action", "pause"}}), Json(nullptr)) << "no job: nothing, still null";
  auto job = start_job();
  ok("job_control", {{"action", "pause"}});
  EXPECT_TRUE(job->paused);
  // Actions are matched exactly: case, a trailing space and "cancel" are all ignored, so the job
  // stays paused and is not cancelled.
  for (const char* other : {"Pause", "RESUME", "stop ", "", "cancel"}) ok("job_control", {{"action", other}});
  EXPECT_TRUE(job->paused);
  EXPECT_FALSE(job->cancel);
  ok("job_control", {{"action", "resume"}});
  EXPECT_FALSE(job->paused);
  ok("job_control", {{"action", "pause"}});
  // Stopping clears paused as well as setting cancel.
  ok("job_control", {{"action", "stop"}});
  EXPECT_FALSE(job->paused) << "a stopped job does not stay paused";
  EXPECT_TRUE(job->cancel);
}

TEST_F(ShortCommands, RestartWaitsForTheJob) {
  start_job();
  EXPECT_EQ(refused("restart_client"), client_error("Wait for the download to finish first."));
  {
    // Emptying the slot under its mutex stands for the job having finished.
    std::lock_guard l(app->job_slot.mutex);
    app->job_slot.value.reset();
  }
  // The recording host's restart throws: the page still gets the command's error object.
  EXPECT_EQ(refused("restart_client"), client_error("The restart_client command failed unexpectedly (restart)."));
}

TEST_F(ShortCommands, OnlyTheSitesOwnPagesOpen) {
  const std::string site = core::build::site_url();
  const std::string refusal = "Only " + core::build::site_host() + " pages open from here.";
  struct Case {
    std::string url;
    bool opens;
  };
  std::string plain = site;
  // Swaps the first five characters, the https scheme, for http to build the same address without
  // TLS.
  plain.replace(0, 5, "http");
  // Only the exact site, the site with "/", or a path below it opens. A longer host, user info,
  // port, a query or fragment directly after the host, dot segments, a different scheme or its
  // case, the site inside another host's path, and empty text are all refused.
  const Case cases[] = {
      {site, true},
      {site + "/", true},
      {site + "/news/racing?from=launcher#top", true},
      {site + ".evil.example/", false},
      {site + "evil.example", false},
      {site + "@evil.example/", false},
      {site + ":1/", false},
      {site + "?x=1", false},
      {site + "#x", false},
      {site + "/a/../b", false},
      {site + "/..", false},
      {plain + "/", false},
      {"HTTPS" + site.substr(5) + "/", false},
      {"https://evil.example/" + site, false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Cleared each case, so an empty list proves nothing was passed to the host.
    host.opened.clear();
    auto answer = call("open_link", {{"url", c.url}});
    if (c.opens) {
      EXPECT_TRUE(answer->ok) << c.url;
      EXPECT_EQ(host.opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(answer->value, client_error(refusal)) << c.url;
      EXPECT_TRUE(host.opened.empty()) << c.url;
    }
  }
  // An error from the host's opener becomes the refusal message as is.
  host.open_error = "Operation not supported";
  EXPECT_EQ(refused("open_link", {{"url", site + "/x"}}), client_error("Operation not supported"));
}

TEST_F(ShortCommands, ClientInfoHandsTheNoticeOutOnce) {
  app->notice.value = "Found it.";
  app->updated_version.value = "1.5.0";
  Json first = ok("client_info");
  EXPECT_EQ(first,
            (Json{{"version", core::build::client_version()}, {"note", "Found it."}, {"updated", "1.5.0"}}));
  // The note is taken by the first call and comes back as null. The updated version stays until it
  // is reset.
  Json second = ok("client_info");
  EXPECT_EQ(second["note"], nullptr);
  EXPECT_EQ(second["updated"], "1.5.0");
  app->updated_version.value.reset();
  EXPECT_EQ(ok("client_info")["updated"], nullptr);
}

TEST_F(ShortCommands, GameRunningFollowsTheGameTheLauncherStarted) {
  EXPECT_EQ(ok("game_running", {{"productId", "racing"}}), false);
  pid_t pid;
  std::string program = "/bin/sleep", seconds = "600";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  // A real child process, so game_running can check a live process id.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  app->running_game.value = client::RunningGame{"racing", platform::Process(pid)};
  EXPECT_EQ(ok("game_running", {{"productId", "racing"}}), true);
  // Questions about another game or an unknown id answer false and leave the record in place.
  EXPECT_EQ(ok("game_running", {{"productId", "quillmar"}}), false);
  EXPECT_EQ(ok("game_running", {{"productId", "nonsense"}}), false);
  EXPECT_TRUE(app->running_game.value) << "another game's question keeps the record";
  ::kill(pid, SIGKILL);
  bool ended = false;
  // Polls up to 1000 times at 10 ms, about 10 seconds, until racing reads as ended after the kill.
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = !ok("game_running", {{"productId", "racing"}}).get<bool>();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(app->running_game.value) << "an ended game's record is dropped";
}

TEST_F(ShortCommands, PickFolderShowsTheGamesNameAndAnswersTheChoice) {
  start_job();
  host.folder_answer = std::optional<fs::path>(dir / "chosen");
  // Picking a folder is allowed while a job runs; the chosen path is returned as text.
  EXPECT_EQ(ok("pick_folder", {{"productId", "racing"}}), (dir / "chosen").string()) << "also during a job";
  EXPECT_EQ(host.dialog_titles, std::vector<std::string>{"Where should Quillmar Racing be installed?"});
  host.folder_answer = std::nullopt;
  // A cancelled dialog (no path) answers null, not a refusal.
  EXPECT_EQ(ok("pick_folder", {{"productId", "casinos"}}), Json(nullptr));
  host.folder_error = "no display";
  EXPECT_EQ(refused("pick_folder", {{"productId", "quillmar"}}), client_error("no display"));
  // Picking only answers the choice; it never changes the settings.
  EXPECT_EQ(settings(), client::default_settings());
}

}  // namespace
}  // namespace qlm::test
