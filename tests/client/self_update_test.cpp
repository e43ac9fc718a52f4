/*
 * Tests the launcher's self-update against published client releases in a temporary launcher
 * folder. It checks the reported "client_update" events, the files left in the folder, the version
 * recorded in the App, and the uninstall entry's DisplayVersion. The last test kills the update at
 * each file operation in a separate helper program, then recovers the folder and checks that it
 * holds exactly the old release or the new one.
 */
#include "client/self_update.hpp"

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/build_config.hpp"
#include "core/commit.hpp"
#include "core/registry.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/game_fixture.hpp"

namespace qlm::test {
namespace {

using platform::testing::Op;

class SelfUpdate : public GameWorld {
 protected:
  // Seeds the folder with the old release and makes its program executable, so run_launcher can
  // start it.
  void SetUp() override {
    GameWorld::SetUp();
    // A skipped base setup leaves the world unprepared, so no files are written.
    if (IsSkipped()) return;
    for (const auto& [name, bytes] : old_files) write_file(launcher / name, bytes);
    fs::permissions(launcher / "QuillmarClient.exe", fs::perms::owner_all);
  }
  // What the launcher's program prints when started.
  std::string run_launcher() {
    std::string out;
    // Reads the shell script's output through popen in 64-byte pieces; a failed popen yields an
    // empty string.
    if (FILE* p = ::popen((launcher / "QuillmarClient.exe").c_str(), "r")) {
      char buffer[64];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      ::pclose(p);
    }
    return out;
  }
  void update() { client::client_self_update(host, *app, launcher.path(), 0ms); }
  std::vector<Json> updates() {
    std::vector<Json> out;
    for (const auto& e : host.events("client_update")) out.push_back(e.payload);
    return out;
  }
  std::optional<std::string> updated_version() {
    // The updated version is read under the App's own mutex.
    std::lock_guard l(app->updated_version.mutex);
    return app->updated_version.value;
  }
  std::optional<std::string> display_version() {
    return core::registry_read_user_string(client::launcher_uninstall_key, "DisplayVersion");
  }

  TempDir launcher;
  // The launcher's program says which release it belongs to when started.
  const std::map<std::string, std::string> old_files{{"QuillmarClient.exe", "#!/bin/sh\necho 1.4.6\n"},
                                                     {"resources.dat", "old resources"},
                                                     {"uninstall.exe", "MZ u"}};
  // resources.dat is a 200,000-byte random file, so a corrupted download cannot match it by
  // chance.
  const std::map<std::string, std::string> new_files{{"QuillmarClient.exe", "#!/bin/sh\necho 1.5.0\n"},
                                                     {"resources.dat", random_bytes(200'000, 5)},
                                                     {"uninstall.exe", "MZ u"}};
};

TEST_F(SelfUpdate, ANewerReleaseIsInstalledAndReported) {
  // The published 1.5.0 must be newer than the running build for the update to proceed.
  ASSERT_EQ(core::build::client_version(), "1.4.6");
  publish("client", "1.5.0", new_files);
  // A DisplayVersion that already exists is rewritten to the new version.
  ASSERT_TRUE(core::registry_write_user_string(client::launcher_uninstall_key, "DisplayVersion", "1.4.6"));
  update();
  EXPECT_EQ(updates(), (std::vector<Json>{{{"stage", "downloading"}, {"version", "1.5.0"}},
                                          {{"stage", "ready"}, {"version", "1.5.0"}, {"idle", true}}}));
  EXPECT_EQ(folder_files(launcher.path()), new_files);
  EXPECT_EQ(updated_version(), "1.5.0");
  EXPECT_EQ(display_version(), "1.5.0");

  // Run again with everything in place: it starts, finds nothing to change and says no more.
  auto again = std::make_shared<client::App>();
  EventHost second(again);
  // A fresh App stands for the next start: it reports "downloading" once, finds the folder
  // current, and sends no "ready".
  client::client_self_update(second, *again, launcher.path(), 0ms);
  ASSERT_EQ(second.events("client_update").size(), 1u);
  EXPECT_EQ(second.events("client_update")[0].payload["stage"], "downloading");
  EXPECT_FALSE(again->updated_version.value);
}

TEST_F(SelfUpdate, NotIdleWhileAJobRunsAndNoUninstallEntryIsMade) {
  publish("client", "1.5.0", new_files);
  // An occupied job slot makes the ready event report idle as false.
  app->job_slot.value = core::new_job_control();
  update();
  ASSERT_EQ(updates().size(), 2u);
  EXPECT_EQ(updates()[1], (Json{{"stage", "ready"}, {"version", "1.5.0"}, {"idle", false}}));
  EXPECT_FALSE(display_version()) << "a missing DisplayVersion is not created";
}

TEST_F(SelfUpdate, NotIdleWhileTheGameItStartedRuns) {
  publish("client", "1.5.0", new_files);
  auto game = platform::start_process({"/bin/sleep", "60"}, launcher.path());
  ASSERT_TRUE(game) << game.error();
  const pid_t pid = game->pid();
  // The running game is a real sleeping process, which is killed after the update so it does not
  // outlive the test.
  app->running_game.value = client::RunningGame{"quillmar", std::move(*game)};
  update();
  ::kill(pid, SIGKILL);
  ASSERT_EQ(updates().size(), 2u);
  EXPECT_EQ(updates()[1], (Json{{"stage", "ready"}, {"version", "1.5.0"}, {"idle", false}}));
}

TEST_F(SelfUpdate, TheSameOrAnOlderVersionSendsNothing) {
  // "1.4" checks that a shorter version string still compares as older than 1.4.6.
  for (const char* version : {"1.4.6", "1.4.5", "1.4"}) {
    publish("client", version, new_files);
    update();
    EXPECT_TRUE(updates().empty()) << version;
    EXPECT_EQ(folder_files(launcher.path()), old_files);
  }
}

TEST_F(SelfUpdate, ADamagedReleaseFails) {
  publish("client", "1.5.0", new_files);
  // Downloads are stored under the SHA-256 of their content plus ".zst"; flipping a middle byte
  // damages that file only.
  const fs::path download = root / "files" / (core::sha256_hex(new_files.at("resources.dat")) + ".zst");
  std::string bytes = read_file(download);
  bytes[bytes.size() / 2] ^= 0x55;
  write_file(download, bytes);
  update();
  const auto events = updates();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"stage", "downloading"}, {"version", "1.5.0"}}));
  EXPECT_EQ(events[1]["stage"], "failed");
  EXPECT_TRUE(events[1]["message"].get<std::string>().starts_with("A file arrived damaged (")) << events[1];
  // A failed update leaves the old files and records no new version.
  EXPECT_EQ(folder_files(launcher.path()), old_files);
  EXPECT_FALSE(updated_version());
}

// The update killed at each file operation it makes (downloads, staging, every commit step): once the
// next start has recovered the folder, it holds the old release or the new one, never a mix, its program
// starts, and the next update completes.
TEST_F(SelfUpdate, KilledAtEveryStepLeavesOldOrNew) {
  publish("client", "1.5.0", new_files);
  int steps = 0;
  {
    TempDir probe;
    for (const auto& [name, bytes] : old_files) write_file(probe / name, bytes);
    platform::testing::ScopedFaultHook count([&](Op, const fs::path&, const fs::path&) {
      ++steps;
      return std::error_code();
    });
    client::client_self_update(host, *app, probe.path(), 0ms);
  }
  ASSERT_GT(steps, 5);
  int old_seen = 0, new_seen = 0;
  // The child program is given the same registry store folder, so its registry writes land where
  // this process reads them.
  const std::string registry_folder = platform::registry_store_folder()->string();
  for (int kill_at = 1; kill_at <= steps; ++kill_at) {
    // Each kill starts from a clean folder that holds only the old release.
    fs::remove_all(launcher.path());
    for (const auto& [name, bytes] : old_files) write_file(launcher / name, bytes);
    fs::permissions(launcher / "QuillmarClient.exe", fs::perms::owner_all);
    const std::string step = std::to_string(kill_at);
    std::vector<char*> argv{
        const_cast<char*>(QLM_SELF_UPDATE_STEP), const_cast<char*>(launcher.path().c_str()),
        const_cast<char*>(registry_folder.c_str()), const_cast<char*>(step.c_str()), nullptr};
    pid_t child = -1;
    // Runs a fresh helper program per kill instead of forking this multithreaded test process.
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die by SIGKILL or exit with status 0; any other status fails.
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status << " at step " << kill_at;
    // recover_backup plays the next start's recovery before the folder is compared.
    ASSERT_TRUE(core::recover_backup(launcher.path())) << "after a kill at step " << kill_at;
    const auto files = folder_files(launcher.path());
    if (files == old_files) {
      ++old_seen;
      EXPECT_EQ(run_launcher(), "1.4.6\n") << "after a kill at step " << kill_at;
    } else if (files == new_files) {
      ++new_seen;
      EXPECT_EQ(run_launcher(), "1.5.0\n") << "after a kill at step " << kill_at;
    } else {
      ADD_FAILURE() << "a mixed folder after a kill at step " << kill_at << " of " << steps;
    }
    // A new App with its own host stands for the restarted launcher, whose update must then
    // complete.
    auto restarted = std::make_shared<client::App>();
    EventHost next_start(restarted);
    client::client_self_update(next_start, *restarted, launcher.path(), 0ms);
    EXPECT_EQ(folder_files(launcher.path()), new_files) << "the next start's update, after a kill at step " << kill_at;
  }
  // Early kills should leave the old release and late ones the new, so each outcome must appear at
  // least once.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

}  // namespace
}  // namespace qlm::test
