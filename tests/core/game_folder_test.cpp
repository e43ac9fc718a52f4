/*
 * Tests for the game folder: the install record kept in the launcher's folder, detecting a
 * download left unfinished, staged paths, making parent folders, and moving files across disks.
 * Each test builds its folders by hand in a temporary directory. Fault injection (FsFaults) fails
 * one chosen file operation, a fifo stands in for a record that would block, and a small separate
 * disk forces a move to copy instead of rename. Record writes go through installed.json.tmp, and
 * the tests check that links planted there or at the launcher folder are never followed, and that
 * a failed write leaves the old record readable.
 */
#include "core/game_folder.hpp"

#include <gtest/gtest.h>

#include "tests/core/folder_fixture.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/fs_faults.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::list_of;
using test::put_file;
using Op = platform::testing::Op;

// Sixty-four hex characters, the length of a SHA-256 digest; no test checks it against real
// content.
const std::string kSha(64, 'a');

// Builds the exact compact text the writer is expected to produce, with product_json appended
// after files. For example, ("1.2", ,"product":"racing") gives
// {"version":"1.2","files":[{"name":"Game.exe","size":3,"sha256":"<kSha>","zsize":2}],"product":"racing"};
// an empty product_json leaves the product key out.
std::string record_text(std::string_view version, std::string_view product_json) {
  return R"({"version":")" + std::string(version) + R"(","files":[{"name":"Game.exe","size":3,"sha256":")" +
         kSha + R"(","zsize":2}])" + std::string(product_json) + "}";
}

TEST(InstallRecord, IsWrittenCompactlyInKeyOrderAndReadBack) {
  test::TempDir game;
  FileList list{"1.2", {{"Game.exe", kSha, 3, 2}}};
  // The record goes under new/.qlm-launcher, which does not exist yet, so the writer must create
  // it.
  ASSERT_TRUE(write_install_record(game / "new", "racing", list));
  // Byte-exact comparison: any change to key order, spacing or number format in the writer breaks
  // this test.
  EXPECT_EQ(file_bytes(game / "new/.qlm-launcher/installed.json"),
            record_text("1.2", R"(,"product":"racing")"));
  EXPECT_EQ(read_install_record(game / "new"), (InstallRecord{"racing", list}));
  EXPECT_FALSE(fs::exists(game / "new/.qlm-launcher/installed.json.tmp"));
}

TEST(InstallRecord, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  test::TempDir root;
  const fs::path game = root / "game";
  put_file(root / "victim", "someone else's");
  fs::create_directories(game / ".qlm-launcher");
  // The temporary name is a symlink to a file outside the game folder. The write must replace the
  // link, not write through it, so victim keeps its bytes.
  fs::create_symlink(root / "victim", game / ".qlm-launcher/installed.json.tmp");
  FileList list{"1.2", {{"Game.exe", kSha, 3, 2}}};
  ASSERT_TRUE(write_install_record(game, "racing", list));
  EXPECT_EQ(file_bytes(root / "victim"), "someone else's");
  EXPECT_EQ(read_install_record(game), (InstallRecord{"racing", list}));
}

// The launcher's folder is never a link: what one leads to is not read as ours, and writing replaces the
// name with a real folder, leaving the link's target as it was.
TEST(InstallRecord, ALauncherFolderThatIsALinkIsNeverFollowed) {
  // Runs once with the launcher folder as a symlink into documents and once as a regular file.
  // Documents holds a valid record and a staged folder, so following the link would make the reads
  // below succeed.
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    test::TempDir root;
    const fs::path game = root / "game";
    const fs::path docs = root / "documents";
    put_file(docs / "installed.json", record_text("1", R"(,"product":"quillmar")"));
    put_file(docs / "staged/notes.txt", "the player's");
    fs::create_directories(game);
    if (link)
      fs::create_directory_symlink(docs, launcher_dir(game));
    else
      put_file(launcher_dir(game), "a file");
    const auto before = test::all_files(docs);

    EXPECT_FALSE(read_install_record(game));
    EXPECT_FALSE(has_unfinished_download(game));
    FileList list{"1.2", {{"Game.exe", kSha, 3, 2}}};
    ASSERT_TRUE(write_install_record(game, "racing", list));
    // symlink_status looks at the name itself, so this passes only if the link was replaced by a
    // real directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(launcher_dir(game))));
    EXPECT_EQ(read_install_record(game), (InstallRecord{"racing", list}));
    // Every file in documents, with its bytes, must be unchanged.
    EXPECT_EQ(test::all_files(docs), before);
  }
}

TEST(InstallRecord, DamagedRecordsReadAsNone) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"product is a number", record_text("1", R"(,"product":7)")},
      {"product missing", record_text("1", "")},
      {"half written", record_text("1", R"(,"product":"quillmar")").substr(0, 40)},
      {"a file named twice", R"({"version":"1","files":[{"name":"a","size":1,"sha256":")" + kSha +
                                 R"(","zsize":1},{"name":"A","size":1,"sha256":")" + kSha +
                                 R"(","zsize":1}],"product":"quillmar"})"},
      {"not an object", "[]"},
      {"empty", ""},
  };
  // Each damaged record must read as none and also count as an unfinished download. Names "a" and
  // "A" differ only in case, yet they are refused as one file named twice.
  for (const auto& c : cases) {
    test::TempDir game;
    put_file(game / ".qlm-launcher/installed.json", c.text);
    EXPECT_FALSE(read_install_record(game.path())) << c.what;
    EXPECT_TRUE(has_unfinished_download(game.path())) << c.what;
  }
  // An otherwise valid record with an unknown key is still accepted.
  test::TempDir game;
  put_file(game / ".qlm-launcher/installed.json", record_text("1", R"(,"product":"quillmar","extra":[1])"));
  EXPECT_TRUE(read_install_record(game.path())) << "other keys are ignored";
}

TEST(InstallRecord, ARecordThatIsAPipeReadsAsNoneWithoutWaiting) {
  test::TempDir game;
  // Opening a fifo for reading waits for a writer. read_without_blocking gives an empty outer
  // value if the reader blocked, so the inner value is checked only after that.
  test::make_fifo(game / ".qlm-launcher/installed.json");
  auto record = test::read_without_blocking(game / ".qlm-launcher/installed.json",
                                            [&] { return read_install_record(game.path()); });
  ASSERT_TRUE(record) << "the record's reader waited for a writer";
  EXPECT_FALSE(*record);
}

TEST(InstallRecord, AnotherVersionKeepsTheOldRecordAsPrevious) {
  test::TempDir game;
  const fs::path dir = game / ".qlm-launcher";
  ASSERT_TRUE(write_install_record(game.path(), "quillmar", {"1.0", {{"Game.exe", kSha, 3, 2}}}));
  const std::string v1 = file_bytes(dir / "installed.json");
  // Same version 1.0, so the record is overwritten and no previous.json appears.
  ASSERT_TRUE(write_install_record(game.path(), "quillmar", {"1.0", {{"Game.exe", kSha, 4, 2}}}));
  EXPECT_FALSE(fs::exists(dir / "previous.json")) << "the same version is simply replaced";

  const std::string v1b = file_bytes(dir / "installed.json");
  ASSERT_TRUE(write_install_record(game.path(), "quillmar", {"1.1", {{"Game.exe", kSha, 5, 2}}}));
  // A new version moves the record it replaces into previous.json; only one previous record is
  // kept, as the 1.2 write shows.
  EXPECT_EQ(file_bytes(dir / "previous.json"), v1b);
  const std::string v11 = file_bytes(dir / "installed.json");
  ASSERT_TRUE(write_install_record(game.path(), "quillmar", {"1.2", {{"Game.exe", kSha, 6, 2}}}));
  EXPECT_EQ(file_bytes(dir / "previous.json"), v11) << "replacing the one before";
  EXPECT_EQ(read_install_record(game.path())->list.version, "1.2");
}

TEST(InstallRecord, AFailedWriteKeepsTheOldRecord) {
  // For create, write and flush the fault hits the temporary file; for rename it hits the final
  // name. Each must report the same Io error and leave the 1.0 record readable with no temporary
  // left.
  for (Op op : {Op::create, Op::write, Op::flush, Op::rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    test::TempDir game;
    const fs::path dir = game / ".qlm-launcher";
    FileList old_list{"1.0", {{"Game.exe", kSha, 3, 2}}};
    ASSERT_TRUE(write_install_record(game.path(), "quillmar", old_list));
    put_file(dir / "previous.json", "older");

    test::FsFaults faults;
    faults.fail_matching(op, op == Op::rename ? "/installed.json" : "/installed.json.tmp");
    auto written = write_install_record(game.path(), "quillmar", {"2.0", {{"Game.exe", kSha, 9, 2}}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), CoreError::io("writing the install record", "Input/output error"));
    EXPECT_EQ(read_install_record(game.path()), (InstallRecord{"quillmar", old_list}));
    EXPECT_FALSE(fs::exists(dir / "installed.json.tmp"));
    // Skipped for rename: only failures before the rename are required to leave previous.json as
    // it was.
    if (op != Op::rename) {
      EXPECT_EQ(file_bytes(dir / "previous.json"), "older")
          << "nothing changed before the new record was safe";
    }
  }
}

TEST(InstallRecord, LauncherFolderThatCannotBeMadeIsIo) {
  test::TempDir game;
  // A regular file at game means game/.qlm-launcher cannot be created.
  put_file(game / "game", "a file where the folder should be");
  auto written = write_install_record(game / "game", "quillmar", {"1", {{"a", kSha, 1, 1}}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  EXPECT_TRUE(written.error().text.starts_with("making the launcher's folder: ")) << written.error().text;
}

// Missing folder, no launcher folder, a launcher name that is a file, and an empty launcher folder
// all read false. A staged folder reads true until a record is written.
TEST(UnfinishedDownload, OnlyLeftoversWithoutARecordCount) {
  test::TempDir game;
  EXPECT_FALSE(has_unfinished_download(game / "missing"));
  EXPECT_FALSE(has_unfinished_download(game.path())) << "no launcher folder";
  put_file(game / ".qlm-launcher", "not a folder");
  EXPECT_FALSE(has_unfinished_download(game.path()));
  fs::remove(game / ".qlm-launcher");
  fs::create_directories(game / ".qlm-launcher");
  EXPECT_FALSE(has_unfinished_download(game.path())) << "an empty launcher folder";
  fs::create_directories(game / ".qlm-launcher/staged");
  EXPECT_TRUE(has_unfinished_download(game.path()));
  ASSERT_TRUE(write_install_record(game.path(), "quillmar", list_of("1", {{"a", "x"}})));
  EXPECT_FALSE(has_unfinished_download(game.path()));
}

TEST(GameFolderPaths, StagedPathUsesTheListedName) {
  const fs::path game = "/games/q";
  // The staged copy sits under .qlm-launcher/staged/files, keeping the listed name and its
  // subfolders.
  EXPECT_EQ(staged_path(game, {"Uninstall.new.exe", kSha, 1, 1}),
            "/games/q/.qlm-launcher/staged/files/Uninstall.new.exe");
  EXPECT_EQ(staged_path(game, {"packs/a_1.pck", kSha, 1, 1}).parent_path(),
            "/games/q/.qlm-launcher/staged/files/packs");
}

TEST(GameFolderPaths, CreateParentFolderMakesEveryMissingFolder) {
  test::TempDir root;
  // Success returns a false value; every missing ancestor is made, but never the file itself. A
  // name with no parent is no error.
  EXPECT_FALSE(create_parent_folder(root / "game/packs/a_1.pck"));
  EXPECT_TRUE(fs::is_directory(root / "game/packs"));
  EXPECT_FALSE(fs::exists(root / "game/packs/a_1.pck"));
  EXPECT_FALSE(create_parent_folder(root / "game/packs/a_2.pck")) << "existing parents are no error";
  EXPECT_FALSE(create_parent_folder("plain-name"));
}

// A move onto another disk copies through a temporary name beside the target. Whatever was left or
// planted at that name goes first; the copy is made afresh with the source's permission bits.
TEST(MoveFile, ACopyToAnotherDiskNeverWritesThroughItsTemporaryName) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& temp, const fs::path& victim);
  };
  const Case cases[] = {
      {"a hard link", [](const fs::path& temp, const fs::path& victim) { fs::create_hard_link(victim, temp); }},
      {"a link", [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim, temp); }},
      {"a copy cut short", [](const fs::path& temp, const fs::path&) { put_file(temp, "half a copy"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    // A separate 1 MiB disk, so a move from dir onto it cannot be a rename and goes through
    // copy_temp_name.
    test::SmallDisk disk(dir / "disk", 1 << 20);
    QLM_NEED_SMALL_DISK(disk);
    const fs::path packs = dir / "disk/packs", victim = dir / "disk/players_file";
    fs::create_directories(packs);
    put_file(victim, "the player's own");
    c.plant(packs / copy_temp_name, victim);
    put_file(dir / "a.pck", "new pack");
    // Unusual bits, so the copy must take the source's permissions rather than the defaults a new
    // file gets.
    fs::permissions(dir / "a.pck", fs::perms(0750), fs::perm_options::replace);

    EXPECT_FALSE(move_file(dir / "a.pck", packs / "a.pck"));
    EXPECT_EQ(file_bytes(victim), "the player's own");
    EXPECT_EQ(file_bytes(packs / "a.pck"), "new pack");
    EXPECT_EQ(fs::status(packs / "a.pck").permissions(), fs::perms(0750));
    EXPECT_FALSE(fs::exists(dir / "a.pck"));
    // symlink_status, so even a dangling link left at the temporary name would fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(packs / copy_temp_name)));
  }
}

}  // namespace
}  // namespace qlm::core
