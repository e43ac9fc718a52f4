// A crash inside an update's commit leaves the old release's files in the backup and a mix of two
// releases in the folder. Nothing may start or report that mix as playable: it is put back first.
#include <gtest/gtest.h>

#include "client/folder_hold.hpp"
#include "core/game_folder.hpp"
#include "platform/fs.hpp"
#include "tests/client/game_program.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/game_fixture.hpp"

namespace qlm::test {
namespace {

using platform::testing::Op;

class InterruptedCommit : public GameWorld {
 protected:
  void SetUp() override {
    GameWorld::SetUp();
    if (IsSkipped()) return;
    env_.push_back(std::make_unique<ScopedEnv>("QLM_TEST_GAME_LOG", log.path().string()));
    publish("quillmar", "1.0.0", old_files);
    ASSERT_TRUE(host.call("run_job", {{"productId", "quillmar"}, {"mode", "install"}}).ok);
    make_executable(folder("quillmar") / "Quillmar.exe");
    publish("quillmar", "2.0.0", new_files);
    // What a kill half-way through the commit of 2.0.0 leaves: the program already replaced, the data
    // file moved into the backup and its new copy not yet in place.
    const fs::path backup = core::backup_dir(folder("quillmar")) / "files";
    fs::create_directories(backup);
    fs::rename(folder("quillmar") / "Quillmar.exe", backup / "Quillmar.exe");
    fs::rename(folder("quillmar") / "data.dat", backup / "data.dat");
    write_file(folder("quillmar") / "Quillmar.exe", new_files.at("Quillmar.exe"));
    make_executable(folder("quillmar") / "Quillmar.exe");
  }
  void TearDown() override { stop_games_in(games.path()); }

  TempDir log;
  const Json quillmar{{"productId", "quillmar"}};
  const std::map<std::string, std::string> old_files{{"Quillmar.exe", game_script}, {"data.dat", "old data"}};
  const std::map<std::string, std::string> new_files{{"Quillmar.exe", game_script + "# 2.0.0\n"},
                                                     {"data.dat", "new data"}};
};

TEST_F(InterruptedCommit, PlayPutsTheOldReleaseBackBeforeStartingIt) {
  CommandAnswer play = host.call("play", quillmar);
  ASSERT_TRUE(play.ok) << play.value;
  EXPECT_EQ(folder_files(folder("quillmar")), old_files) << "the game started from a mix of two releases";
  EXPECT_FALSE(fs::exists(core::backup_dir(folder("quillmar"))));
  EXPECT_TRUE(eventually([&] { return game_starts(log.path()).size() == 1; }));
}

TEST_F(InterruptedCommit, StatusPutsTheOldReleaseBackAndOffersTheUpdate) {
  CommandAnswer status = host.call("status", quillmar);
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(folder_files(folder("quillmar")), old_files);
  EXPECT_FALSE(fs::exists(core::backup_dir(folder("quillmar"))));
  EXPECT_EQ(status.value["state"], "update");
  EXPECT_EQ(status.value["installed"], "1.0.0");
}

// A job's own commit in progress looks just like one cut short: `status` must leave it to the job.
TEST_F(InterruptedCommit, StatusLeavesACommitInProgressToItsJob) {
  const auto before = folder_files(folder("quillmar"));
  const auto backup = folder_files(core::backup_dir(folder("quillmar")) / "files");
  auto job = client::hold_folder(app->folder_holds, folder("quillmar"), client::FolderUse::Job);
  ASSERT_TRUE(job);
  CommandAnswer status = host.call("status", quillmar);
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(folder_files(folder("quillmar")), before) << "the job's commit was rolled back under it";
  EXPECT_EQ(folder_files(core::backup_dir(folder("quillmar")) / "files"), backup);
}

// When the old files cannot be put back, the game is refused and offered for repair, which then puts
// the folder right.
TEST_F(InterruptedCommit, AFolderThatCannotBePutBackIsOnlyRepaired) {
  const fs::path backup = core::backup_dir(folder("quillmar"));
  {
    platform::testing::ScopedFaultHook fail([&](Op op, const fs::path& path, const fs::path&) {
      return op == Op::rename && path.string().starts_with(backup.string()) ? std::make_error_code(std::errc::io_error)
                                                                           : std::error_code();
    });
    CommandAnswer play = host.call("play", quillmar);
    EXPECT_FALSE(play.ok);
    EXPECT_EQ(play.value, (Json{{"message", "An update of the game was cut short. Choose Repair to put it right."},
                                {"signed_out", false}}));
    CommandAnswer status = host.call("status", quillmar);
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["state"], "repair");
  }
  EXPECT_TRUE(game_starts(log.path()).empty());
  CommandAnswer repair = host.call("run_job", {{"productId", "quillmar"}, {"mode", "repair"}});
  ASSERT_TRUE(repair.ok) << repair.value;
  EXPECT_EQ(folder_files(folder("quillmar")), new_files);
}

}  // namespace
}  // namespace qlm::test
