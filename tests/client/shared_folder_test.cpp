// Two games pointed at one folder: a record names its game, and another game's record is never taken for
// this one's, so one game's commands never report, replace or remove the other's files.
#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "tests/client/game_program.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/game_fixture.hpp"

namespace qlm::test {
namespace {

class SharedFolder : public GameWorld {
 protected:
  void SetUp() override {
    GameWorld::SetUp();
    if (IsSkipped()) return;
    env_.push_back(std::make_unique<ScopedEnv>("QLM_TEST_GAME_LOG", log.path().string()));
    publish("quillmar", "1.0.0", quillmar_files);
    publish("racing", "3.0.0", {{"QuillmarRacing.exe", game_script}, {"track.dat", "track"}});
    ASSERT_TRUE(host.call("run_job", {{"productId", "quillmar"}, {"mode", "install"}}).ok);
    // An older settings file (or a hand edit) gave racing the same folder.
    app->settings.value["folders"]["racing"] = folder("quillmar").string();
  }
  void TearDown() override { stop_games_in(games.path()); }

  TempDir log;
  const Json racing{{"productId", "racing"}};
  const std::map<std::string, std::string> quillmar_files{{"Quillmar.exe", game_script}, {"data.dat", "data"}};
};

TEST_F(SharedFolder, AnotherGamesRecordIsNotThisGames) {
  CommandAnswer status = host.call("status", racing);
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value["state"], "install");
  EXPECT_EQ(status.value["installed"], nullptr);
  EXPECT_EQ(status.value["can_uninstall"], false);

  const std::string taken = "Quillmar already uses this folder. Choose another folder for Quillmar Racing.";
  const struct {
    const char* command;
    Json args;
    std::string message;
  } cases[] = {
      {"uninstall", racing, "This folder holds Quillmar, not Quillmar Racing, so nothing was removed."},
      {"run_job", {{"productId", "racing"}, {"mode", "install"}}, taken},
      {"run_job", {{"productId", "racing"}, {"mode", "repair"}}, taken},
      {"play", racing, taken},
  };
  for (const auto& c : cases) {
    CommandAnswer a = host.call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, (Json{{"message", c.message}, {"signed_out", false}})) << c.command;
  }
  EXPECT_EQ(folder_files(folder("quillmar")), quillmar_files);
  auto record = core::read_install_record(folder("quillmar"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->product, "quillmar");
  EXPECT_EQ(host.call("status", {{"productId", "quillmar"}}).value["state"], "ready");
  EXPECT_TRUE(game_starts(log.path()).empty());
}

}  // namespace
}  // namespace qlm::test
