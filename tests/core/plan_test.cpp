/*
 * Checks plan_install, which compares the game folder with a FileList and yields the entries to
 * change, those to fetch, and stray packs, and classify_plan, which turns a plan and the install
 * record into a state. Checks also cover hash_file with its stop handling and error texts,
 * record_if_current writing the record only when the disk matches, and disk_space_needed with its
 * margin and overflow bound. Most tests build a temporary game folder with put_file and run plan
 * through a helper that expects success.
 */
#include "core/plan.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "tests/core/folder_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using test::list_of;
using test::put_file;

std::vector<std::string> names(const std::vector<const FileEntry*>& entries) {
  std::vector<std::string> out;
  for (const auto* e : entries) out.push_back(e->name);
  return out;
}

// Runs plan_install with a fresh JobControl and no sink; on failure the assertion fails and an
// empty Plan is returned.
Plan plan(const fs::path& game, const FileList& list, bool repair = false) {
  JobControl control;
  auto p = plan_install(game, list, repair, control, nullptr);
  EXPECT_TRUE(p) << (p ? "" : p.error().text);
  return p ? std::move(*p) : Plan{};
}

// list_of is given each file's name and content.
const FileList kList =
    list_of("1.1", {{"Game.exe", "program"}, {"data.bin", "data"}, {"packs/a_1.pck", "pack one"}});

TEST(Classify, ByWhatIsOnDiskAndTheRecord) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> disk;
    const char* recorded;  // nullptr: no record
    PlanState state;
    std::vector<std::string> changed;
  } cases[] = {
      {"nothing present, no record",
       {},
       nullptr,
       PlanState::Install,
       {"Game.exe", "data.bin", "packs/a_1.pck"}},
      {"half present, no record",
       {{"Game.exe", "program"}},
       nullptr,
       PlanState::Update,
       {"data.bin", "packs/a_1.pck"}},
      {"all right, no record",
       {{"Game.exe", "program"}, {"data.bin", "data"}, {"packs/a_1.pck", "pack one"}},
       nullptr,
       PlanState::Ready,
       {}},
      {"one damaged at the recorded version",
       {{"Game.exe", "program"}, {"data.bin", "DATA"}, {"packs/a_1.pck", "pack one"}},
       "1.1",
       PlanState::Repair,
       {"data.bin"}},
      {"older record", {{"Game.exe", "program"}}, "1.0", PlanState::Update, {"data.bin", "packs/a_1.pck"}},
      {"1.1.0 is another version text",
       {{"Game.exe", "program"}},
       "1.1.0",
       PlanState::Update,
       {"data.bin", "packs/a_1.pck"}},
      {"newer record, files differ",
       {{"data.bin", "other"}},
       "1.10",
       PlanState::Ready,
       {"Game.exe", "data.bin", "packs/a_1.pck"}},
      {"only a stray pack",
       {{"Game.exe", "program"},
        {"data.bin", "data"},
        {"packs/a_1.pck", "pack one"},
        {"packs/a_0.pck", "old"}},
       nullptr,
       PlanState::Update,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir game;
    for (const auto& [name, content] : c.disk) put_file(game / name, content);
    if (c.recorded) {
      // The record's own list only names Game.exe; its version is what the classification reads.
      ASSERT_TRUE(write_install_record(game.path(), "quillmar", list_of(c.recorded, {{"Game.exe", "x"}})));
    }
    Plan p = plan(game.path(), kList);
    // `changed` follows list order.
    EXPECT_EQ(names(p.changed), c.changed);
    EXPECT_EQ(classify_plan(game.path(), kList, p), c.state);
  }
}

TEST(Plan, ReportsCheckingForEveryEntry) {
  test::TempDir game;
  put_file(game / "Game.exe", "program");
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
  JobControl control;
  auto p = plan_install(game.path(), kList, false, control, [&](const Progress& progress) {
    const auto& c = std::get<progress::Checking>(progress);
    seen.emplace_back(c.index, c.count, std::string(c.file));
  });
  ASSERT_TRUE(p);
  EXPECT_EQ(seen, (decltype(seen){{0, 3, "Game.exe"}, {1, 3, "data.bin"}, {2, 3, "packs/a_1.pck"}}));
}

TEST(Plan, TargetsThatAreNotTheRightFileAreChanged) {
  test::TempDir game;
  const FileList list =
      list_of("1", {{"folder.bin", "x"}, {"short.bin", "12345"}, {"Uninstall.new.exe", "u"}});
  fs::create_directories(game / "folder.bin");
  put_file(game / "short.bin", "1234");
  // Uninstall.new.exe is compared through Uninstall.exe, which matches, so the stale file there is
  // not counted.
  put_file(game / "Uninstall.exe", "u");
  put_file(game / "Uninstall.new.exe", "stale leftover");
  EXPECT_EQ(names(plan(game.path(), list).changed), (std::vector<std::string>{"folder.bin", "short.bin"}))
      << "Uninstall.new.exe is judged by Uninstall.exe";
}

TEST(Plan, PackIndexSettlesPacksOutsideRepairs) {
  // The index lies about each pack so that the test sees whether the file itself was read.
  test::TempDir game;
  const FileList list = list_of(
      "1", {{"packs/a_1.pck", "good one"}, {"packs/a_2.pck", "good two"}, {"packs/a_3.pck", "good three"}});
  put_file(game / "packs/a_1.pck", "BAD ONE!");  // same length, index vouches for it
  put_file(game / "packs/a_2.pck", "good two");  // right content, index names another hash
  put_file(game / "packs/a_3.pck", "good three");
  // a_1 matches the list's hash and size; a_2 names another hash; a_3 has a wrong size; a later
  // malformed a_1 entry and a bare string do not stop the earlier entries from being used.
  const std::string index = R"({"packs":[{"name":"a_1.pck","size":8,"sha256":")" + list.files[0].sha256 +
                            R"("},{"name":"a_2.pck","size":8,"sha256":")" + std::string(64, '0') +
                            R"("},{"name":"a_3.pck","size":99,"sha256":")" + std::string(64, '0') +
                            R"("},{"name":"a_1.pck","size":8.0,"sha256":"x"},"junk"]})";
  put_file(game / "packs/packs.json", index);
  // a_1 is passed unread despite bad bytes, a_2 is changed unread despite good bytes, and a_3 is
  // hashed and found right.
  EXPECT_EQ(names(plan(game.path(), list).changed), (std::vector<std::string>{"packs/a_2.pck"}))
      << "a_1 trusted from the index, a_2 changed unread, a_3 hashed because the index length differs";
  EXPECT_EQ(names(plan(game.path(), list, true).changed), (std::vector<std::string>{"packs/a_1.pck"}))
      << "a repair reads every file";
  // An index that does not parse, or that starts with a byte-order mark, is ignored, so every pack
  // is hashed.
  for (const std::string& unread : {std::string("{not json"), "\xEF\xBB\xBF" + index}) {
    put_file(game / "packs/packs.json", unread);
    EXPECT_EQ(names(plan(game.path(), list).changed), (std::vector<std::string>{"packs/a_1.pck"})) << unread;
  }
}

TEST(Plan, GoodStagedCopiesAreNotFetched) {
  test::TempDir game;
  const FileList list = list_of("1", {{"a.bin", "new a"}, {"b.bin", "new b"}, {"packs/a_c.pck", "new c"}});
  // a and c are staged with the right bytes and b with wrong bytes.
  put_file(staged_path(game.path(), list.files[0]), "new a");
  put_file(staged_path(game.path(), list.files[1]), "new B");
  put_file(staged_path(game.path(), list.files[2]), "new c");
  Plan p = plan(game.path(), list);
  // All three differ from the empty folder, but only b needs fetching.
  EXPECT_EQ(names(p.changed), (std::vector<std::string>{"a.bin", "b.bin", "packs/a_c.pck"}));
  EXPECT_EQ(names(p.fetch), (std::vector<std::string>{"b.bin"}));
}

TEST(Plan, StrayPacksAreUnlistedFilesNamedLikePacks) {
  test::TempDir game;
  // Listed names protect packs whatever their case (full Unicode lower case: "ẞ" is "ß"); an unlisted
  // pack is named in its own case.
  const FileList list =
      list_of("1", {{"packs/A_OLD.pck", "x"}, {"packs/a_new.pck", "y"}, {"packs/a_Mixed.pck", "z"},
                    {"packs/a_STRAẞE.pck", "w"}});
  // Only unlisted regular files or file links named a_*.pck in those exact cases are stray: A_up,
  // a_x.PCK, b_old and .bak fail the pattern, while a_old, a_MIXED and a_Straße match listed names
  // ignoring case.
  for (const char* name : {"a_old.pck", "a_zzz.pck", "a_b.pck", "A_up.pck", "a_x.PCK", "b_old.pck", "a_.pck.bak",
                           "a_MIXED.pck", "a_Straße.pck", "a_Gone.pck"}) {
    put_file(game / "packs" / name, "?");
  }
  // Directories and links to directories are never stray.
  fs::create_directories(game / "packs/a_dir.pck");
  fs::create_symlink("a_dir.pck", game / "packs/a_link.pck");
  fs::create_symlink("a_b.pck", game / "packs/a_filelink.pck");
  // Results are sorted by byte value, so the upper case G comes before b.
  EXPECT_EQ(plan(game.path(), list).stray, (std::vector<std::string>{"packs/a_Gone.pck", "packs/a_b.pck",
                                                                     "packs/a_filelink.pck", "packs/a_zzz.pck"}));
}

TEST(Plan, StoppedWhileHashing) {
  test::TempDir game;
  put_file(game / "Game.exe", "program");
  JobControl control;
  // Stopped before the run, the plan fails as stopped.
  control.stop();
  auto p = plan_install(game.path(), kList, false, control, nullptr);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, ErrorKind::Stopped);

  JobControl paused;
  paused.pause();
  // A paused hash must still end when stopped from another thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    paused.stop();
  });
  auto h = hash_file(game / "Game.exe", paused);
  stopper.join();
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, ErrorKind::Stopped);
}

TEST(HashFile, HashesInLargeReadsAndNamesTheFailure) {
  test::TempDir game;
  // 3 MiB plus 17 bytes, so the hash spans several reads ending in a short one.
  std::string big(3 * 1'048'576 + 17, 'q');
  put_file(game / "big", big);
  JobControl control;
  EXPECT_EQ(hash_file(game / "big", control).value_or(""), sha256_hex(big));
  auto missing = hash_file(game / "missing", control);
  ASSERT_FALSE(missing);
  // Errors carry the action and the system's message.
  EXPECT_EQ(missing.error(), CoreError::io("opening a file to check it", "No such file or directory"));
  fs::create_directories(game / "dir");
  auto dir = hash_file(game / "dir", control);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), CoreError::io("opening a file to check it", "Is a directory"));
}

TEST(RecordIfCurrent, WritesOnlyWhenEverythingIsRightAndUnrecorded) {
  test::TempDir game;
  for (const auto& e :
       {std::pair{"Game.exe", "program"}, {"data.bin", "data"}, {"packs/a_1.pck", "pack one"}}) {
    put_file(game / e.first, e.second);
  }
  // The first call writes the record and returns true.
  EXPECT_EQ(record_if_current(game.path(), "quillmar", kList, plan(game.path(), kList)).value_or(false),
            true);
  EXPECT_EQ(read_install_record(game.path())->list, kList);
  // Already recorded, so nothing is written.
  EXPECT_EQ(record_if_current(game.path(), "quillmar", kList, plan(game.path(), kList)).value_or(true),
            false);
  // With a damaged file the record is not written.
  put_file(game / "data.bin", "DATA");
  EXPECT_EQ(record_if_current(game.path(), "quillmar", kList, plan(game.path(), kList)).value_or(true),
            false);
}

TEST(DiskSpace, NeedsUnpackedFilesTheLargestDownloadAndAMargin) {
  FileEntry a{"a", "", 10, 4}, b{"b", "", 20, 7};
  // Sizes 10 + 20, the largest compressed size 7, and the margin 50,000,000 give 50,000,037.
  EXPECT_EQ(disk_space_needed(Plan{{&a, &b}, {&a, &b}, {}}), 50'000'037u);
  EXPECT_EQ(disk_space_needed(Plan{}), 50'000'000u);
  FileEntry huge{"h", "", UINT64_MAX - 10, 100};
  // The sizes alone pass UINT64_MAX, so the result is held at the maximum instead of wrapping.
  EXPECT_EQ(disk_space_needed(Plan{{}, {&huge, &a}, {}}), UINT64_MAX) << "a wrapped sum would pass any check";
}

}  // namespace
}  // namespace qlm::core
