/*
 * Checks uninstall_product, which deletes only the files a list names from a game folder, removes
 * the install record and reports what it removed and what it left. It also checks
 * discard_unfinished, which clears a download that never got an install record, and
 * check_not_running, which refuses while the product's program is executing. install() lays down
 * the listed files and the record, and then the tests add the player's own files, links, fault
 * hooks or a running program. Expected reports give names relative to the game folder.
 */
#include "core/uninstall.hpp"

#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "tests/core/folder_fixture.hpp"
#include "tests/support/fs_faults.hpp"
#include "tests/support/running_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using test::list_of;
using test::put_file;
using Names = std::vector<std::string>;

// missing.bin is never installed, so an uninstall must pass over listed files that are already
// gone and leave them out of its report.
const FileList kList =
    list_of("1", {{"Quillmar.exe", "p"}, {"data.bin", "d"}, {"packs/a_1.pck", "k"}, {"missing.bin", "m"}});

void install(const fs::path& game, const FileList& list) {
  for (const auto& e : list.files) {
    // Files are placed under install_name(e), which can differ from the listed name, as the
    // Uninstall.new.exe test shows.
    if (e.name != "missing.bin") put_file(game / install_name(e), "x");
  }
  // The record is written last, so the record folder exists when each test starts.
  ASSERT_TRUE(write_install_record(game, "quillmar", list));
}

// Removed names follow the list order, and missing.bin is absent from them. Left names are the
// sorted top-level entries that remain, and "packs" stays because a file the player added is still
// in it. The record folder is removed too.
TEST(Uninstall, RemovesOnlyListedFilesAndReportsWhatIsLeft) {
  test::TempDir root;
  const fs::path game = root / "Quillmar";
  install(game, kList);
  put_file(game / "saves/slot1.sav", "mine");
  put_file(game / "log.txt", "mine");
  put_file(game / "packs/mod.pck", "mine");

  auto report = uninstall_product(game, kList);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->removed, (Names{"Quillmar.exe", "data.bin", "packs/a_1.pck"}));
  EXPECT_EQ(report->left, (Names{"log.txt", "packs", "saves"}));
  EXPECT_EQ(test::file_bytes(game / "saves/slot1.sav"), "mine");
  EXPECT_EQ(test::file_bytes(game / "packs/mod.pck"), "mine");
  EXPECT_FALSE(fs::exists(game / ".qlm-launcher"));
}

// The entry is installed as Uninstall.exe, while a leftover Uninstall.new.exe from an update is
// also removed. Once nothing is left, the game folder itself is deleted.
TEST(Uninstall, AnEmptiedFolderIsRemoved) {
  test::TempDir root;
  const fs::path game = root / "Quillmar";
  const FileList list = list_of("1", {{"Uninstall.new.exe", "u"}, {"packs/a_1.pck", "k"}});
  install(game, list);
  put_file(game / "Uninstall.new.exe", "left over from an update");
  auto report = uninstall_product(game, list);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->removed, (Names{"Uninstall.exe", "Uninstall.new.exe", "packs/a_1.pck"}));
  EXPECT_TRUE(report->left.empty());
  EXPECT_FALSE(fs::exists(game));
}

// A directory at a listed file's name is not deleted; it is reported as left.
TEST(Uninstall, AListedNameThatIsAFolderIsKept) {
  test::TempDir game;
  const FileList list = list_of("1", {{"data.bin", "d"}});
  put_file(game / "data.bin/inside", "mine");
  auto report = uninstall_product(game.path(), list);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->removed.empty());
  EXPECT_EQ(report->left, (Names{"data.bin"}));
}

// Names that leave the folder, are absolute, nest below packs or in any other subfolder, or name
// the record folder refuse the whole uninstall. The listed Quillmar.exe comes first and still
// exists, so every name is checked before anything is deleted.
TEST(Uninstall, UnsafeRecordedNamesRemoveNothing) {
  for (const char* bad : {"../outside.txt", "/etc/passwd", "packs/sub/x", "sub/x", ".qlm-launcher"}) {
    SCOPED_TRACE(bad);
    test::TempDir root;
    const fs::path game = root / "game";
    put_file(game / "Quillmar.exe", "p");
    put_file(root / "outside.txt", "not the game's");
    FileList list = list_of("1", {{"Quillmar.exe", "p"}, {bad, "x"}});
    auto report = uninstall_product(game, list);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), CoreError::unsafe_name(bad));
    EXPECT_TRUE(fs::exists(game / "Quillmar.exe"));
    EXPECT_TRUE(fs::exists(root / "outside.txt"));
  }
}

// A `packs` folder the player moved elsewhere and linked back holds the game's packs: they go, and the
// link, its folder and whatever else the player keeps there stay.
TEST(Uninstall, RemovesThePacksInALinkedPacksFolderAndKeepsTheFolder) {
  test::TempDir root;
  const fs::path game = root / "Quillmar";
  install(game, kList);
  fs::create_directories(root / "elsewhere");
  fs::rename(game / "packs/a_1.pck", root / "elsewhere/a_1.pck");
  put_file(root / "elsewhere/mine.txt", "the player's");
  fs::remove_all(game / "packs");
  fs::create_directory_symlink(root / "elsewhere", game / "packs");

  auto report = uninstall_product(game, kList);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->removed, (Names{"Quillmar.exe", "data.bin", "packs/a_1.pck"}));
  EXPECT_EQ(report->left, (Names{"packs"}));
  EXPECT_TRUE(fs::is_symlink(game / "packs"));
  EXPECT_EQ(test::all_files(root / "elsewhere"), (std::map<std::string, std::string>{{"mine.txt", "the player's"}}));
}

// Quillmar.exe, listed before data.bin, is gone, so removal runs in list order and stops at the
// first failure. The error text carries the system's reason.
TEST(Uninstall, AFileThatCannotBeRemovedStopsAndASecondAttemptFinishes) {
  test::TempDir root;
  const fs::path game = root / "Quillmar";
  install(game, kList);
  {
    test::FsFaults faults;
    // Every remove of a path matching "/data.bin" fails with "text file busy" while faults is
    // alive.
    faults.fail_matching(platform::testing::Op::remove, "/data.bin", std::errc::text_file_busy);
    auto report = uninstall_product(game, kList);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(),
              CoreError::message("Couldn't remove data.bin (Text file busy). Close the game if it is "
                                 "running, then try again."));
  }
  EXPECT_FALSE(fs::exists(game / "Quillmar.exe"));
  // The record survives a partial uninstall, so its list can drive the second attempt.
  EXPECT_TRUE(read_install_record(game)) << "the record stays until the files are gone";
  auto again = uninstall_product(game, read_install_record(game)->list);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->removed, (Names{"data.bin", "packs/a_1.pck"}));
  EXPECT_FALSE(fs::exists(game));
}

// A folder that has an install record is left untouched and gives an empty report. Without a
// record, the .qlm-launcher folder is removed and reported, and the emptied game folder is removed
// with it.
TEST(DiscardUnfinished, RemovesOnlyADownloadWithoutARecord) {
  test::TempDir root;
  const fs::path game = root / "Quillmar";
  install(game, kList);
  const auto before = test::all_files(game);
  auto untouched = discard_unfinished(game);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, UninstallReport{});
  EXPECT_EQ(test::all_files(game), before);

  const fs::path fresh = root / "Racing";
  put_file(fresh / ".qlm-launcher/staged/dl/0.zst.part", "partial");
  {
    test::FsFaults faults;
    // No error code is given here, and the expected message shows that the fault surfaces as an
    // input/output error.
    faults.fail_matching(platform::testing::Op::remove_tree, ".qlm-launcher");
    auto failed = discard_unfinished(fresh);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              CoreError::message("Couldn't remove the unfinished download (Input/output error). Close "
                                 "the game, then try again."));
  }
  auto report = discard_unfinished(fresh);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (UninstallReport{{".qlm-launcher"}, {}}));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(CheckNotRunning, AnExecutingProgramIsRunning) {
  test::TempDir game;
  // Only the display name and the program file name matter to these checks; the error is built
  // from "Quillmar".
  Product product{"quillmar", "Quillmar", "", "", {}, "Quillmar.exe", ""};
  // A missing program file counts as not running.
  EXPECT_TRUE(check_not_running(game.path(), product)) << "no program file";
  put_file(game / "Quillmar.exe", "not running");
  EXPECT_TRUE(check_not_running(game.path(), product));
  // The plain file is removed so that RunningProgram can put an executing program at the same
  // path.
  fs::remove(game / "Quillmar.exe");
  test::RunningProgram running(game / "Quillmar.exe");
  auto result = check_not_running(game.path(), product);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::running("Quillmar"));
}

}  // namespace
}  // namespace qlm::core
