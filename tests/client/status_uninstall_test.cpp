// `status` and `uninstall` on the folders a player may really have: found but never recorded, an
// interrupted first download, a folder the launcher never touched, a program open elsewhere.
#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/game_fixture.hpp"
#include "tests/support/running_program.hpp"

namespace qlm::test {
namespace {

class StatusAndUninstall : public GameWorld {
 protected:
  const Json quillmar{{"productId", "quillmar"}};
  const std::map<std::string, std::string> files{{"Quillmar.exe", "MZ program"}, {"data.dat", "data"}};
  // What an interrupted first download leaves: only the launcher's folder with a partial file.
  void interrupted_download() {
    write_file(core::download_dir(folder("quillmar")) / (core::sha256_hex("data") + ".zst.part"), "xx");
  }
};

TEST_F(StatusAndUninstall, StatusVariants) {
  CommandAnswer coming = host.call("status", quillmar);
  ASSERT_TRUE(coming.ok) << coming.value;
  EXPECT_EQ(coming.value, (Json{{"state", "coming"}}));

  publish("quillmar", "1.0.0", files);
  interrupted_download();
  CommandAnswer unfinished = host.call("status", quillmar);
  ASSERT_TRUE(unfinished.ok) << unfinished.value;
  EXPECT_EQ(unfinished.value["state"], "install");
  EXPECT_EQ(unfinished.value["installed"], nullptr);
  EXPECT_EQ(unfinished.value["files"], 2) << "a partly downloaded entry still counts whole";
  EXPECT_EQ(unfinished.value["can_uninstall"], true);

  fs::remove_all(folder("quillmar"));
  for (const auto& [name, bytes] : files) write_file(folder("quillmar") / name, bytes);
  CommandAnswer adopted = host.call("status", quillmar);
  ASSERT_TRUE(adopted.ok) << adopted.value;
  EXPECT_EQ(adopted.value["state"], "ready");
  EXPECT_EQ(adopted.value["installed"], "1.0.0") << "the first status records the install it found";
  EXPECT_EQ(adopted.value["download"], 0);
  EXPECT_EQ(adopted.value["files"], 0);
  EXPECT_EQ(adopted.value["can_uninstall"], true);
  EXPECT_TRUE(core::read_install_record(folder("quillmar")));

  CommandAnswer wrong = host.call("status", {{"productId", "client"}});
  EXPECT_EQ(wrong.value, (Json{{"message", "No such game."}, {"signed_out", false}}));
  EXPECT_TRUE(host.call("status", Json::object()).value.is_string()) << "a missing argument is the framework's";
}

TEST_F(StatusAndUninstall, UninstallVariants) {
  // Never installed here: nothing is touched.
  write_file(folder("quillmar") / "mine.txt", "the player's");
  CommandAnswer refused = host.call("uninstall", quillmar);
  EXPECT_EQ(refused.value,
            (Json{{"message", "The Quillmar client didn't install a game in this folder, so it removed nothing."},
                  {"signed_out", false}}));
  EXPECT_EQ(folder_files(folder("quillmar")), (std::map<std::string, std::string>{{"mine.txt", "the player's"}}));

  interrupted_download();
  CommandAnswer unfinished = host.call("uninstall", quillmar);
  ASSERT_TRUE(unfinished.ok) << unfinished.value;
  EXPECT_EQ(unfinished.value, (Json{{"removed", 0}, {"left", {"mine.txt"}}, {"unfinished", true}}));
  EXPECT_FALSE(fs::exists(core::launcher_dir(folder("quillmar"))));

  // A record that cannot be read (here a folder in its place) is no go-ahead: nothing is removed.
  fs::create_directories(core::launcher_dir(folder("quillmar")) / "installed.json");
  interrupted_download();
  CommandAnswer unreadable = host.call("uninstall", quillmar);
  EXPECT_EQ(unreadable.value, (Json{{"message", "The install record in this folder can't be read, so nothing was removed."},
                                    {"signed_out", false}}));
  EXPECT_TRUE(core::has_unfinished_download(folder("quillmar")));
  fs::remove_all(core::launcher_dir(folder("quillmar")));

  // A program started outside the launcher holds its file open.
  publish("quillmar", "1.0.0", files);
  ASSERT_TRUE(host.call("run_job", {{"productId", "quillmar"}, {"mode", "install"}}).ok);
  {
    fs::remove(folder("quillmar") / "Quillmar.exe");
    RunningProgram outside(folder("quillmar") / "Quillmar.exe");
    CommandAnswer busy = host.call("uninstall", quillmar);
    EXPECT_EQ(busy.value, (Json{{"message", "Close the game first."}, {"signed_out", false}}));
    EXPECT_TRUE(core::read_install_record(folder("quillmar"))) << "nothing was removed";
  }
}

}  // namespace
}  // namespace qlm::test
