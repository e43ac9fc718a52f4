#include "core/commit.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "tests/core/folder_fixture.hpp"
#include "tests/support/fs_faults.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using test::all_files;
using test::put_file;
using Files = std::map<std::string, std::string>;
using Op = platform::testing::Op;

const std::string kPutBack =
    ". The install was put back as it was. Close the game if it is running, then try again.";

// An installed release 1 (a, b, c, an old pack) and release 2 staged: a and b replaced, n new, the old
// pack stray.
struct Update {
  test::TempDir dir;
  // Named "game" so that fault suffixes can tell the game's files from their staged copies.
  fs::path game = dir / "game";
  std::vector<CommitItem> items;
  std::vector<std::string> stray{"packs/a_old.pck"};

  Update() {
    for (const auto& [name, content] : old_release()) put_file(game / name, content);
    for (auto [name, content] :
         {std::pair{"a.bin", "new a"}, {"b.bin", "new b"}, {"packs/a_new.pck", "new pack"}}) {
      put_file(game / ".qlm-launcher/staged/files" / name, content);
      items.push_back({game / ".qlm-launcher/staged/files" / name, name});
    }
  }
  static Files old_release() {
    return {{"a.bin", "old a"},
            {"b.bin", "old b"},
            {"c.bin", "old c"},
            {"packs/a_old.pck", "old pack"},
            {"save.dat", "player"}};
  }
  static Files new_release() {
    return {{"a.bin", "new a"},
            {"b.bin", "new b"},
            {"c.bin", "old c"},
            {"packs/a_new.pck", "new pack"},
            {"save.dat", "player"}};
  }
  // The game's own files, without the launcher's folder.
  Files game_files() const {
    Files files = all_files(game);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with(".qlm-launcher/"); });
    return files;
  }
  Status commit(const ReplaceHook& hook = nullptr) const { return commit_staged(game, items, stray, hook); }
};

TEST(Commit, PutsStagedFilesInPlaceAndClearsTheBackup) {
  Update u;
  std::vector<std::string> hooked;
  ASSERT_TRUE(u.commit([&](std::string_view name) {
    hooked.emplace_back(name);
    return std::error_code{};
  }));
  EXPECT_EQ(u.game_files(), u.new_release());
  EXPECT_EQ(hooked, (std::vector<std::string>{"a.bin", "b.bin", "packs/a_new.pck", "packs/a_old.pck"}));
  EXPECT_FALSE(fs::exists(backup_dir(u.game)));
  EXPECT_TRUE(all_files(u.game / ".qlm-launcher").empty());
}

TEST(Commit, AnyFailingStepPutsEverythingBackAsItWas) {
  struct Case {
    const char* what;
    std::function<void(test::FsFaults&)> faults;
    ReplaceHook hook;
    std::string reason;
  } cases[] = {
      {"third item cannot be placed", [](auto& f) { f.fail_matching(Op::rename, "/game/packs/a_new.pck"); },
       nullptr, "Input/output error"},
      {"old file cannot be moved aside", [](auto& f) { f.fail_matching(Op::rename, "backup/files/b.bin"); },
       nullptr, "Input/output error"},
      {"stray cannot be moved", [](auto& f) { f.fail_matching(Op::rename, "backup/files/packs/a_old.pck"); },
       nullptr, "Input/output error"},
      {"marker cannot be written", [](auto& f) { f.fail_matching(Op::create, "committed"); }, nullptr,
       "Input/output error"},
      {"marker cannot be flushed", [](auto& f) { f.fail_matching(Op::flush, "committed"); }, nullptr,
       "Input/output error"},
      {"hook refuses the first name", [](auto&) {},
       [](std::string_view) { return std::make_error_code(std::errc::text_file_busy); }, "Text file busy"},
      {"hook refuses the stray", [](auto&) {},
       [](std::string_view name) {
         return name == "packs/a_old.pck" ? std::make_error_code(std::errc::permission_denied)
                                          : std::error_code{};
       },
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    const Files before = all_files(u.game);

    Status result;
    {
      test::FsFaults faults;
      c.faults(faults);
      result = u.commit(c.hook);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::commit_failed(c.reason + kPutBack));
    EXPECT_EQ(all_files(u.game), before) << "names and bytes, staging included";
    EXPECT_FALSE(fs::exists(backup_dir(u.game)));
  }
}

TEST(Commit, AFolderInTheWayIsRefusedAndKept) {
  Update u;
  fs::remove(u.game / "b.bin");
  put_file(u.game / "b.bin/my notes.txt", "the player's own");
  const Files before = all_files(u.game);
  auto result = u.commit();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::commit_failed("Is a directory" + kPutBack));
  EXPECT_EQ(all_files(u.game), before);
}

// The player makes a folder at a listed name after the commit looked and before it moves the file.
TEST(Commit, AFolderMadeJustBeforeTheMoveIsKept) {
  Update u;
  platform::testing::ScopedFaultHook hook([&](Op op, const fs::path& from, const fs::path&) {
    if (op == Op::rename && from == u.game / "b.bin" && fs::is_regular_file(from)) {
      fs::remove(from);
      put_file(u.game / "b.bin/my notes.txt", "the player's own");
    }
    return std::error_code{};
  });
  auto result = u.commit();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::commit_failed("Is a directory" + kPutBack));
  EXPECT_EQ(test::file_bytes(u.game / "b.bin/my notes.txt"), "the player's own");
  EXPECT_EQ(test::file_bytes(u.game / "a.bin"), "old a");
  EXPECT_FALSE(fs::exists(backup_dir(u.game)));
}

TEST(Commit, FilesThatCannotBePutBackAreNamedAndRecovered) {
  Update u;
  Status result;
  {
    test::FsFaults faults;
    // Placing the pack fails; then b cannot go back to staging nor be deleted.
    faults.fail_matching(Op::rename, "game/packs/a_new.pck")
        .fail_matching(Op::rename, "staged/files/b.bin")
        .fail_matching(Op::remove, "game/b.bin");
    result = u.commit();
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::commit_failed(
                                "Input/output error. These files could not be put back, run Repair: b.bin"));
  EXPECT_EQ(test::file_bytes(u.game / "b.bin"), "new b");
  EXPECT_EQ(test::file_bytes(backup_dir(u.game) / "files/b.bin"), "old b") << "the backup stays";
  EXPECT_EQ(test::file_bytes(u.game / "a.bin"), "old a");

  ASSERT_TRUE(recover_backup(u.game));
  EXPECT_EQ(u.game_files(), u.old_release());
  EXPECT_FALSE(fs::exists(backup_dir(u.game)));
}

// The rollback undoes the newest step first, so the names it could not put back come newest first.
TEST(Commit, NamesNotPutBackComeNewestFirst) {
  Update u;
  Status result;
  {
    test::FsFaults faults;
    faults.fail_matching(Op::create, "committed");
    for (const char* name : {"a.bin", "b.bin", "packs/a_new.pck"}) {
      faults.fail_matching(Op::rename, std::string("staged/files/") + name)
          .fail_matching(Op::remove, std::string("game/") + name);
    }
    result = u.commit();
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CoreError::commit_failed("Input/output error. These files could not be put back, run Repair: "
                                     "packs/a_new.pck, b.bin, a.bin"));
  ASSERT_TRUE(recover_backup(u.game));
  Files files = u.game_files();
  files.erase("packs/a_new.pck");
  EXPECT_EQ(files, u.old_release());
}

// Runs the commit of a fresh update in a child process that dies just before its nth change to the disk,
// then recovers in this process. Every n up to a complete commit is tried.
template <class U>
void crash_at_every_step() {
  int outcomes_old = 0, outcomes_new = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash before change " + std::to_string(n));
    U u;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      platform::testing::set_fault_hook([&](Op op, const fs::path&, const fs::path&) {
        if (op != Op::make_folders && ++seen == n) _exit(42);
        return std::error_code{};
      });
      _exit(u.commit() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool crashed = WEXITSTATUS(status) == 42;
    ASSERT_TRUE(crashed || WEXITSTATUS(status) == 0);
    const bool marked = fs::exists(backup_dir(u.game) / "committed");

    ASSERT_TRUE(recover_backup(u.game));
    EXPECT_FALSE(fs::exists(backup_dir(u.game)));
    EXPECT_FALSE(fs::exists(u.game / "packs" / copy_temp_name)) << "a copy cut short is cleared";
    Files files = u.game_files();
    if (marked || !crashed) {
      EXPECT_EQ(files, u.new_release());
      ++outcomes_new;
    } else {
      // A file that had no old version cannot be known after a crash; it stays and the next plan sees it.
      files.erase("packs/a_new.pck");
      EXPECT_EQ(files, u.old_release());
      ++outcomes_old;
    }
    if (!crashed) break;
  }
  EXPECT_GT(outcomes_old, 5);
  EXPECT_GT(outcomes_new, 1);
}

TEST(Commit, ACrashAtAnyStepRecoversToExactlyOneRelease) { crash_at_every_step<Update>(); }

// The same update with the game's `packs` folder moved by the player to another disk and linked back:
// every pack move crosses file systems.
struct LinkedPacksUpdate : Update {
  test::SmallDisk disk{dir / "disk", 8 << 20};
  fs::path packs = dir / "disk" / "packs";

  LinkedPacksUpdate() {
    if (!disk.mounted()) return;
    fs::create_directories(packs);
    for (const auto& entry : fs::directory_iterator(game / "packs")) fs::copy_file(entry.path(), packs / entry.path().filename());
    fs::remove_all(game / "packs");
    fs::create_directory_symlink(packs, game / "packs");
  }
  // The game's files as the game sees them, the linked packs included; the link itself stays a link.
  Files game_files() const {
    Files files = Update::game_files();
    for (const auto& [name, bytes] : all_files(packs)) files["packs/" + name] = bytes;
    EXPECT_TRUE(fs::is_symlink(game / "packs"));
    return files;
  }
};

TEST(Commit, APacksFolderOnAnotherDiskIsUpdatedAndPutBack) {
  {
    LinkedPacksUpdate u;
    QLM_NEED_SMALL_DISK(u.disk);
    ASSERT_TRUE(u.commit());
    EXPECT_EQ(u.game_files(), u.new_release()) << "the stray pack went from the other disk too";
    EXPECT_FALSE(fs::exists(backup_dir(u.game)));
  }
  {
    LinkedPacksUpdate u;
    const Files before = u.game_files();
    Status result;
    {
      test::FsFaults faults;
      faults.fail_matching(Op::create, "committed");
      result = u.commit();
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::commit_failed("Input/output error" + kPutBack));
    EXPECT_EQ(u.game_files(), before);
    EXPECT_EQ(test::file_bytes(u.items[2].staged_path), "new pack") << "back in staging";
    EXPECT_FALSE(fs::exists(u.packs / copy_temp_name));
  }
}

// Every pack move crosses file systems there: a copy is flushed before its source goes.
TEST(Commit, ACrashAtAnyStepWithPacksOnAnotherDiskRecoversToOneRelease) {
  {
    LinkedPacksUpdate probe;
    QLM_NEED_SMALL_DISK(probe.disk);
  }
  crash_at_every_step<LinkedPacksUpdate>();
}

TEST(RecoverBackup, HandlesEveryStateABackupCanBeLeftIn) {
  Update u;
  EXPECT_TRUE(recover_backup(u.game)) << "no backup";

  fs::create_directories(backup_dir(u.game));
  ASSERT_TRUE(recover_backup(u.game));
  EXPECT_FALSE(fs::exists(backup_dir(u.game))) << "a backup without files or marker";

  put_file(u.game / "a.bin", "new a");
  put_file(backup_dir(u.game) / "files/a.bin", "old a");
  put_file(backup_dir(u.game) / "committed", "");
  ASSERT_TRUE(recover_backup(u.game));
  EXPECT_EQ(test::file_bytes(u.game / "a.bin"), "new a") << "once marked, the new install stands";
  EXPECT_FALSE(fs::exists(backup_dir(u.game)));

  put_file(backup_dir(u.game) / "files/a.bin", "old a");
  put_file(backup_dir(u.game) / "files/packs/a_old.pck", "old pack");
  put_file(u.game / "packs/a_old.pck", "new pack of that name");
  {
    test::FsFaults faults;
    faults.fail_matching(Op::rename, "game/packs/a_old.pck");
    auto failed = recover_backup(u.game);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CoreError::io("putting a file back", "Input/output error"));
    EXPECT_TRUE(fs::exists(backup_dir(u.game) / "files/packs/a_old.pck")) << "kept for the next run";
  }
  ASSERT_TRUE(recover_backup(u.game));
  EXPECT_EQ(test::file_bytes(u.game / "a.bin"), "old a");
  EXPECT_EQ(test::file_bytes(u.game / "packs/a_old.pck"), "old pack");
  EXPECT_FALSE(fs::exists(backup_dir(u.game)));
}

// A backup that is a link (or lies in a linked launcher folder) is not ours: recovery would move
// whatever it points at into the game folder. A linked launcher folder holds no backup of ours at all.
TEST(RecoverBackup, RefusesALinkedBackup) {
  for (const char* linked : {"backup", ""}) {
    SCOPED_TRACE(*linked ? "backup linked" : "launcher folder linked");
    Update u;
    const fs::path elsewhere = u.dir / "elsewhere";
    put_file(elsewhere / "backup/files/a.bin", "someone else's");
    put_file(elsewhere / "backup/files/secret.txt", "not the game's");
    if (*linked) {
      fs::create_directories(launcher_dir(u.game));
      fs::create_directory_symlink(elsewhere / "backup", backup_dir(u.game));
    } else {
      fs::remove_all(launcher_dir(u.game));
      fs::create_directory_symlink(elsewhere, launcher_dir(u.game));
    }
    auto result = recover_backup(u.game);
    if (*linked) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), CoreError::io("reading the backup folder", "Too many levels of symbolic links"));
    } else {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(u.game_files(), u.old_release());
    EXPECT_EQ(all_files(elsewhere / "backup").size(), 2u);
  }
}

}  // namespace
}  // namespace qlm::core
