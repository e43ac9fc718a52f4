/*
 * Checks run_install end to end against a local server that serves files published by a
 * GameFixture into a temporary folder. Each test publishes a FileList, runs one or more installs
 * into `folder`, and compares the folder, the install record, the server's request log and the
 * rendered progress reports with what was published. Faults are injected through scripted server
 * replies, scoped free-space and file-operation hooks, a launcher folder replaced by a link, packs
 * moved behind a link, and a real process started from the game folder. The fixture's `source` map
 * is the expected folder content, and each publish resets it.
 */
#include "core/install.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/game_folder.hpp"
#include "platform/fs.hpp"
#include "tests/support/game_fixture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using test::Reply;

// Progress reports rendered as text, so whole sequences compare in one assertion.
std::string render(const Progress& p) {
  // Each alternative of the Progress variant becomes one line; any alternative not named here
  // renders as "done".
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, progress::Checking>)
          return "checking " + std::to_string(r.index) + "/" + std::to_string(r.count) + " " + std::string(r.file);
        else if constexpr (std::is_same_v<T, progress::Downloading>)
          return "downloading " + std::to_string(r.index) + "/" + std::to_string(r.count) + " " +
                 std::to_string(r.done) + "/" + std::to_string(r.total) + " " + std::string(r.file);
        else if constexpr (std::is_same_v<T, progress::Applying>)
          return "applying";
        else
          return "done";
      },
      p);
}

// Fixture members are built in declaration order, so `dir` exists before `folder`, `pub` and the
// product are derived from it.
class Install : public ::testing::Test {
 protected:
  // Temporary root holding both the game folder and the published server files.
  test::TempDir dir;
  fs::path folder = dir / "game";
  // Publishes each file's compressed download under dir/server.
  test::GameFixture pub{dir / "server"};
  test::StandinServer server;
  // Agent used for every download in the fixture's runs.
  std::unique_ptr<Agent> agent = download_agent();
  Product product = make_product("quillmar", "Quillmar", "/latest.json", "Quillmar.exe");
  JobControl control;
  std::vector<Progress> reports;
  // Rendered reports of the latest install() call only.
  std::vector<std::string> rendered;
  std::map<std::string, std::string> source;  // what the folder must hold afterwards

  // Skipped unless the macro's condition holds; the product is then pointed at the local server,
  // which must happen before any install.
  void SetUp() override {
    QLM_SKIP_UNLESS_STANDIN_TRUSTED();
    product.base = server.base();
    server.serve_folder(pub.root());
  }

  // Each tuple is name, content and frame count; pub.add returns the entry with its hash and
  // sizes, and `source` is rebuilt to exactly these files.
  FileList publish(std::string version, const std::vector<std::tuple<std::string, std::string, int>>& files) {
    FileList list{std::move(version), {}};
    // Files from an earlier publish drop out of the expected folder; tests add back anything a
    // player owns.
    source.clear();
    for (const auto& [name, content, frames] : files) {
      list.files.push_back(pub.add(name, content, frames));
      source[name] = content;
    }
    return list;
  }

  // Clears `rendered` first, so a test's assertions see one run; the replace hook returns an empty
  // error code for every name.
  Result<InstallOutcome> install(const FileList& list, bool repair = false, bool check_running = true) {
    rendered.clear();
    return run_install(*agent, product, folder, list, repair, control,
                       [&](const Progress& p) { rendered.push_back(render(p)); }, [](std::string_view) {
                         return std::error_code();
                       }, check_running);
  }

  // Downloads are requested by content hash, so this counts the fetches of one entry's compressed
  // file.
  std::size_t requests_for(const FileEntry& e) const { return server.count("/files/" + e.sha256 + ".zst"); }

  // Fixed seeds give the same bytes on every run; the set covers an empty file, a two-frame file,
  // files under packs/ and a 1.6 MB file.
  FileList six_files() {
    return publish("1.0", {{"Quillmar.exe", test::random_bytes(200'000, 1), 1},
                           {"packs/a_main.pck", test::random_bytes(300'000, 2), 1},
                           {"packs/a_extra.pck", test::random_bytes(50'000, 3), 1},
                           {"empty.txt", "", 1},
                           {"two_frames.dat", test::random_bytes(100'000, 4), 2},
                           {"big.bin", test::random_bytes(1'600'000, 5), 1}});
  }
};

TEST_F(Install, FullInstallOfSixFiles) {
  FileList list = six_files();
  auto outcome = install(list);
  ASSERT_TRUE(outcome) << core_error_text(outcome.error());
  // The folder holds exactly the published files.
  EXPECT_EQ(test::folder_files(folder), source);

  // The record, byte for byte: compact, keys in their fixed order, the product last.
  std::string record = R"({"version":"1.0","files":[)";
  for (const auto& e : list.files) {
    if (&e != &list.files.front()) record += ",";
    record += R"({"name":")" + e.name + R"(","size":)" + std::to_string(e.size) + R"(,"sha256":")" + e.sha256 +
              R"(","zsize":)" + std::to_string(e.zsize) + "}";
  }
  record += R"(],"product":"quillmar"})";
  EXPECT_EQ(test::read_whole(folder / ".qlm-launcher" / "installed.json"), record);
  // Nothing remains staged after a successful install.
  EXPECT_FALSE(fs::exists(folder / ".qlm-launcher" / "staged"));

  // Checking for each entry in list order, then downloads in fetch order, then applying and done.
  std::uint64_t total = 0;
  for (const auto& e : list.files) total += e.zsize;
  // At least six checking reports, one download report per file, then applying and done.
  ASSERT_GE(rendered.size(), 6u + 6u + 2u);
  // Checking reports follow list order with a zero-based index.
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(rendered[i], "checking " + std::to_string(i) + "/6 " + list.files[i].name);
  EXPECT_EQ(rendered[rendered.size() - 2], "applying");
  EXPECT_EQ(rendered.back(), "done");
  std::uint64_t last_index = 0, last_done = 0;
  std::set<std::uint64_t> indices;
  // Every report between the checking ones and the last two must be a download report.
  for (std::size_t i = 6; i + 2 < rendered.size(); ++i) {
    unsigned long long index, count, done, tot;
    char file[256];
    // %255s stops at white space, which the published names avoid.
    ASSERT_EQ(std::sscanf(rendered[i].c_str(), "downloading %llu/%llu %llu/%llu %255s", &index, &count, &done, &tot,
                          file),
              5)
        << rendered[i];
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(tot, total);
    // The reported index selects the entry whose name is reported.
    EXPECT_EQ(file, list.files[index].name);
    // Download order may differ from list order, but the index never goes back and the byte count
    // never falls.
    EXPECT_GE(index, last_index);
    EXPECT_GE(done, last_done);
    last_index = index;
    last_done = done;
    indices.insert(index);
  }
  // The last count reaches the sum of all compressed sizes.
  EXPECT_EQ(last_done, total);
  EXPECT_EQ(indices.size(), 6u);

  EXPECT_EQ(outcome->version, "1.0");
  EXPECT_EQ(outcome->replaced.size(), 6u);
  // On a first install every file is downloaded and every file counts as replaced.
  EXPECT_EQ(outcome->downloaded, outcome->replaced);
  EXPECT_EQ(outcome->download_bytes, total);
  EXPECT_EQ(outcome->unchanged, 0u);
}

TEST_F(Install, UpdateChangesOneAddsOneAndRemovesAStrayPack) {
  auto v1 = publish("1.0", {{"Quillmar.exe", "old program", 1},
                            {"packs/a_keep.pck", test::random_bytes(80'000, 11), 1},
                            {"packs/a_old.pck", "retired pack", 1}});
  ASSERT_TRUE(install(v1));
  // A file the list never named must survive the update.
  test::write_whole(folder / "save.dat", "the player's own");
  auto v2 = publish("1.1", {{"Quillmar.exe", "new program", 1},
                            {"packs/a_keep.pck", test::random_bytes(80'000, 11), 1},
                            {"new.dat", "new file", 1}});
  source["save.dat"] = "the player's own";
  // Clearing the log makes requests_for count only the update's fetches.
  server.clear_log();

  auto outcome = install(v2);
  ASSERT_TRUE(outcome) << core_error_text(outcome.error());
  EXPECT_EQ(test::folder_files(folder), source);
  // Only the changed and the new file are replaced, in list order.
  EXPECT_EQ(outcome->replaced, (std::vector<std::string>{"Quillmar.exe", "new.dat"}));
  EXPECT_EQ(outcome->downloaded, outcome->replaced);
  // The retired pack is unlisted and lies under packs/, so it is removed as a stray.
  EXPECT_EQ(outcome->removed, std::vector<std::string>{"packs/a_old.pck"});
  EXPECT_EQ(outcome->unchanged, 1u);
  EXPECT_EQ(outcome->download_bytes, v2.files[0].zsize + v2.files[2].zsize);
  // The unchanged pack is never requested.
  EXPECT_EQ(requests_for(v2.files[1]), 0u);
  EXPECT_EQ(read_install_record(folder)->list, v2);
  // The update keeps the earlier record beside the new one.
  EXPECT_TRUE(fs::exists(folder / ".qlm-launcher" / "previous.json"));
}

// A `.qlm-launcher` that leads elsewhere (or is a file) is replaced by a real folder, for a first install
// and for an update; nothing the link led to is read, written or deleted.
TEST_F(Install, ALauncherFolderThatIsALinkIsReplacedNotFollowed) {
  const fs::path docs = dir / "documents";
  test::write_whole(docs / "installed.json", "the player's notes");
  test::write_whole(docs / "staged/draft.txt", "the player's draft");
  // Plants the link before each run, removing whatever real launcher folder the last install left.
  auto plant = [&] {
    fs::remove_all(launcher_dir(folder));
    fs::create_directories(folder);
    fs::create_directory_symlink(docs, launcher_dir(folder));
  };
  auto v1 = publish("1.0", {{"Quillmar.exe", "old program", 1}, {"packs/a_old.pck", "old pack", 1}});
  plant();
  ASSERT_TRUE(install(v1));
  EXPECT_EQ(test::folder_files(folder), source);
  auto v2 = publish("1.1", {{"Quillmar.exe", "new program", 1}});
  plant();
  ASSERT_TRUE(install(v2));
  EXPECT_EQ(test::folder_files(folder), source);
  // symlink_status looks at the entry itself, so this passes only if the link was replaced by a
  // real directory.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(launcher_dir(folder))));
  EXPECT_EQ(read_install_record(folder)->list, v2);
  // The linked folder still holds exactly the two files written before the installs.
  EXPECT_EQ(test::folder_files(docs), (std::map<std::string, std::string>{
                                          {"installed.json", "the player's notes"},
                                          {"staged/draft.txt", "the player's draft"}}));
}

// Players move big packs to another disk and link the `packs` folder back: updates go on working there.
TEST_F(Install, AnUpdateReachesPacksMovedToAnotherDisk) {
  // A small disk of 8 << 20 = 8,388,608 bytes; the test goes on only when the macro's check finds
  // it usable.
  test::SmallDisk disk(dir / "disk", 8 << 20);
  QLM_NEED_SMALL_DISK(disk);
  auto v1 = publish("1.0", {{"Quillmar.exe", "program", 1},
                            {"packs/a_main.pck", test::random_bytes(300'000, 21), 1},
                            {"packs/a_old.pck", "retired pack", 1}});
  ASSERT_TRUE(install(v1));
  const fs::path packs = dir / "disk" / "packs";
  // Moves packs onto the small disk and links the packs folder back in its place.
  fs::copy(folder / "packs", packs);
  fs::remove_all(folder / "packs");
  fs::create_directory_symlink(packs, folder / "packs");

  auto v2 = publish("1.1", {{"Quillmar.exe", "program", 1}, {"packs/a_main.pck", test::random_bytes(300'000, 22), 1}});
  auto outcome = install(v2);
  ASSERT_TRUE(outcome) << core_error_text(outcome.error());
  // The stray pack is removed through the link.
  EXPECT_EQ(outcome->removed, std::vector<std::string>{"packs/a_old.pck"});
  // The link itself is kept rather than replaced by a folder.
  EXPECT_TRUE(fs::is_symlink(folder / "packs"));
  // Only the new main pack remains in the moved folder.
  EXPECT_EQ(test::folder_files(packs), (std::map<std::string, std::string>{{"a_main.pck", source["packs/a_main.pck"]}}));
  EXPECT_EQ(test::read_whole(folder / "Quillmar.exe"), "program");
}

TEST_F(Install, RepairFetchesOnlyTheDamagedFile) {
  FileList list = six_files();
  ASSERT_TRUE(install(list));
  // An equal size means only a hash comparison can find the damage.
  test::write_whole(folder / "big.bin", test::random_bytes(1'600'000, 99));  // same length, other bytes
  server.clear_log();

  auto outcome = install(list, /*repair=*/true);
  ASSERT_TRUE(outcome) << core_error_text(outcome.error());
  EXPECT_EQ(outcome->replaced, std::vector<std::string>{"big.bin"});
  // One request: only the damaged file is fetched.
  EXPECT_EQ(server.log().size(), 1u);
  EXPECT_EQ(test::folder_files(folder), source);
}

TEST_F(Install, NothingToChangeRewritesTheRecordOnly) {
  FileList list = six_files();
  ASSERT_TRUE(install(list));
  // Files are right but unrecorded, so the run only writes the record.
  fs::remove(folder / ".qlm-launcher" / "installed.json");
  server.clear_log();
  auto outcome = install(list);
  ASSERT_TRUE(outcome);
  // Six checking reports and done: no download or applying report.
  EXPECT_EQ(rendered.size(), 7u);
  EXPECT_EQ(rendered.back(), "done");
  EXPECT_EQ(server.log().size(), 0u);
  EXPECT_TRUE(read_install_record(folder));
}

TEST_F(Install, DamagedOnceIsFetchedAgainDamagedTwiceFails) {
  FileList list = publish("1.0", {{"Quillmar.exe", test::random_bytes(50'000, 1), 1},
                                  {"data.bin", test::random_bytes(60'000, 2), 1}});
  const FileEntry& data = list.files[1];
  std::string good = pub.download_of(data);
  std::string bad = good;
  // Flipping one byte in the middle of the compressed file makes it fail its check.
  bad[bad.size() / 2] ^= 0x55;
  std::string path = "/files/" + data.sha256 + ".zst";

  // The server answers the first request with the damaged bytes and the second with the good ones.
  server.script(path, {Reply::ok(bad), Reply::ok(good)});
  auto once = install(list);
  ASSERT_TRUE(once) << core_error_text(once.error());
  EXPECT_EQ(server.count(path), 2u);
  EXPECT_EQ(test::folder_files(folder), source);
  // The second fetch starts again from the bytes finished before this file.
  auto restart = std::find(rendered.begin(), rendered.end(),
                           "downloading 1/2 " + std::to_string(list.files[0].zsize) + "/" +
                               std::to_string(list.files[0].zsize + data.zsize) + " data.bin");
  EXPECT_GE(std::count(restart, rendered.end(), *restart), 2);

  fs::remove_all(folder);
  server.clear_log();
  // After two damaged replies the third, good reply is never asked for.
  server.script(path, {Reply::ok(bad), Reply::ok(bad), Reply::ok(good)});
  auto twice = install(list);
  ASSERT_FALSE(twice);
  // The second damaged fetch ends the run with an error naming the file.
  EXPECT_EQ(twice.error(), CoreError::damaged("data.bin"));
  EXPECT_EQ(server.count(path), 2u);
  // The damaged partial download and its unpacking target are both removed.
  EXPECT_FALSE(fs::exists(partial_download_path(folder, data)));
  EXPECT_FALSE(fs::exists(unpack_target_path(folder, data)));
  EXPECT_TRUE(fs::exists(staged_path(folder, list.files[0]))) << "what arrived before is kept";
  EXPECT_FALSE(fs::exists(folder / "Quillmar.exe")) << "nothing is placed before every file is staged";
}

// An entry named like another entry's unpacking target must not clobber it.
TEST_F(Install, EntriesNamedXAndXPartBothInstall) {
  FileList list = publish("1.0", {{"Quillmar.exe", "program", 1},
                                  {"data.bin.part", test::random_bytes(70'000, 6), 1},
                                  {"data.bin", test::random_bytes(90'000, 7), 1}});
  auto outcome = install(list);
  ASSERT_TRUE(outcome) << core_error_text(outcome.error());
  EXPECT_EQ(test::folder_files(folder), source);
}

TEST_F(Install, RefusalsBeforeAnythingIsTouched) {
  FileList list = six_files();
  FileList unsafe = list;
  // A name that climbs out of the game folder.
  unsafe.files[2].name = "../escape.pck";
  auto got = install(unsafe);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::unsafe_name("../escape.pck"));
  // The name is refused before the game folder is created.
  EXPECT_FALSE(fs::exists(folder)) << "the game folder is not even created";

  FileList newer = list;
  // "1.10" then "1.9": as text "1.9" sorts higher, but the run treats it as older, so versions are
  // compared part by part as numbers.
  newer.version = "1.10";
  ASSERT_TRUE(install(newer));
  FileList older = list;
  older.version = "1.9";
  got = install(older);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::older("1.9", "1.10"));
}

TEST_F(Install, DiskSpaceExactlyEnoughPassesOneByteLessFails) {
  FileList list = six_files();
  // Margin of 50,000,000 bytes, plus every unpacked size, plus the largest compressed size.
  std::uint64_t needed = 50'000'000;
  std::uint64_t largest = 0;
  for (const auto& e : list.files) {
    needed += e.size;
    largest = std::max(largest, e.zsize);
  }
  needed += largest;

  {
    // Free space is reported one byte short, so the run is refused with both numbers before any
    // request.
    platform::testing::ScopedFreeSpace space([&](const fs::path&) { return qlm::expected<std::uint64_t, std::error_code>(needed - 1); });
    auto got = install(list);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CoreError::disk_space(needed, needed - 1));
    EXPECT_EQ(server.log().size(), 0u);
  }
  // Exactly the needed amount passes.
  platform::testing::ScopedFreeSpace space([&](const fs::path&) { return qlm::expected<std::uint64_t, std::error_code>(needed); });
  EXPECT_TRUE(install(list));
}

TEST_F(Install, RunningGameIsRefusedBeforeAnyDownload) {
  // The installed program is a real executable, started from the game folder.
  auto v1 = publish("1.0", {{"Quillmar.exe", test::read_whole("/bin/sleep"), 1}});
  ASSERT_TRUE(install(v1));
  // Unpacked files lack execute bits until the install adds them, so the owner bit is added here.
  fs::permissions(folder / "Quillmar.exe", fs::perms::owner_exec, fs::perm_options::add);
  pid_t pid = 0;
  std::string program = (folder / "Quillmar.exe").string();
  char arg0[] = "Quillmar.exe";
  // Sleeps 30 seconds, long enough to outlast the install attempt.
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  auto v2 = publish("1.1", {{"Quillmar.exe", "a new program", 1}});
  server.clear_log();

  auto got = install(v2);
  // The process is killed and reaped before any assertion, so a failed assertion leaves no process
  // behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::running("Quillmar"));
  // The refusal comes before any download.
  EXPECT_EQ(server.log().size(), 0u);

  // With the game gone, the same update now succeeds.
  EXPECT_TRUE(install(v2, false, /*check_running=*/true));
}

// The installed program run from the game folder, as the player would start it; killed when dropped.
class StartedGame {
 public:
  // argv[0] is the full path; a failed spawn leaves pid_ at -1.
  explicit StartedGame(const fs::path& program) {
    std::string path = program.string();
    char arg1[] = "30";
    char* argv[] = {path.data(), arg1, nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // Kills and reaps the process, so none outlives the test; nothing is done when the spawn failed.
  ~StartedGame() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Copies are deleted, so only one object kills and reaps a given process.
  StartedGame(const StartedGame&) = delete;
  StartedGame& operator=(const StartedGame&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The game may be started at any time while a job downloads: the check just before the commit must see
// it. The launcher's own update (check_running false) replaces files whatever runs.
TEST_F(Install, RunningChecksBeforeDownloadsAndBeforeTheCommit) {
  auto v1 = publish("1.0", {{"Quillmar.exe", test::read_whole("/bin/sleep"), 1}});
  struct Case {
    const char* what;
    // When not started before the run, the rename hook starts it during the run.
    bool started_before;  // started before the run, else once the last file is staged
    bool check_running;
    bool refused;
  };
  const Case cases[] = {
      {"started before, checked", true, true, true},
      {"started while downloading, checked", false, true, true},
      {"started before, the launcher's own update", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh 1.0 install.
    fs::remove_all(folder);
    ASSERT_TRUE(install(v1));
    fs::permissions(folder / "Quillmar.exe", fs::perms::owner_exec, fs::perm_options::add);
    auto v2 = publish("1.1", {{"Quillmar.exe", "a new program", 1}, {"data.bin", "new data", 1}});
    // Empty until started, either here or by the hook.
    std::optional<StartedGame> game;
    if (c.started_before) game.emplace(folder / "Quillmar.exe");
    const fs::path last_staged = staged_path(folder, v2.files.back());
    // The rename onto the last staged path is the moment the last file is staged, which is after
    // the first check and before the commit.
    platform::testing::ScopedFaultHook hook([&](platform::testing::Op op, const fs::path&, const fs::path& to) {
      if (op == platform::testing::Op::rename && to == last_staged && !game) game.emplace(folder / "Quillmar.exe");
      return std::error_code();
    });
    auto got = install(v2, false, c.check_running);
    // The game runs in every case, whether it was started before the run or by the hook.
    ASSERT_TRUE(game && game->started());
    if (c.refused) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), CoreError::running("Quillmar"));
      // On refusal the old program is intact and the new file was never placed.
      EXPECT_EQ(test::read_whole(folder / "Quillmar.exe"), test::read_whole("/bin/sleep"));
      EXPECT_FALSE(fs::exists(folder / "data.bin"));
    } else {
      ASSERT_TRUE(got) << core_error_text(got.error());
      EXPECT_EQ(test::folder_files(folder), source);
    }
  }
}

// A stop that arrives after the last file is staged is still obeyed before anything is replaced.
TEST_F(Install, StopAfterTheLastDownloadHoldsAtTheGate) {
  auto v1 = publish("1.0", {{"Quillmar.exe", "old program", 1}});
  ASSERT_TRUE(install(v1));
  auto v2 = publish("1.1", {{"Quillmar.exe", "new program", 1}, {"data.bin", "new data", 1}});
  const fs::path last_staged = staged_path(folder, v2.files.back());
  platform::testing::ScopedFaultHook hook([&](platform::testing::Op op, const fs::path&, const fs::path& to) {
    // The stop is requested only once every file is staged.
    if (op == platform::testing::Op::rename && to == last_staged) control.stop();
    return std::error_code();
  });
  auto got = install(v2);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Stopped);
  EXPECT_EQ(test::read_whole(folder / "Quillmar.exe"), "old program");
  EXPECT_FALSE(fs::exists(folder / "data.bin"));
  // Staged files are kept for a later run.
  EXPECT_TRUE(fs::exists(last_staged)) << "what arrived is kept";
  // No applying report means nothing was replaced.
  EXPECT_EQ(std::count(rendered.begin(), rendered.end(), "applying"), 0);
}

// Callers that want no reports pass no sink.
TEST_F(Install, WithoutAProgressSink) {
  auto list = publish("1.0", {{"Quillmar.exe", "program", 1}, {"data.bin", test::random_bytes(70'000, 8), 1}});
  // A default-constructed sink and replace hook are passed in place of callbacks.
  auto got = run_install(*agent, product, folder, list, false, control, ProgressSink{}, ReplaceHook{}, true);
  ASSERT_TRUE(got) << core_error_text(got.error());
  EXPECT_EQ(test::folder_files(folder), source);
}

// Keeps only the permission bits of the file's mode.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Unpacked files are created without execute bits, so the program is made executable where it may be
// read, and a file that replaces another keeps the mode the player or an installer gave the old one.
TEST_F(Install, ProgramIsExecutableAndReplacedFilesKeepTheirMode) {
  using fs::perms;
  // Execute bits for owner, group and others.
  const perms exec = perms::owner_exec | perms::group_exec | perms::others_exec;
  ASSERT_TRUE(install(publish("1.0", {{"Quillmar.exe", "program 1", 1}, {"data.bin", "data 1", 1},
                                      {"tool.sh", "tool 1", 1}})));
  // The mode a newly unpacked file gets serves as the baseline.
  const perms created = mode_of(folder / "data.bin");
  EXPECT_EQ(created & exec, perms::none);
  // Example: a baseline of rw-r--r-- gives the program rwxr-xr-x.
  EXPECT_EQ(mode_of(folder / "Quillmar.exe"), created | exec);

  struct Case {
    const char* name;
    perms before, after;
  };
  // The program gains execute only for the owner, the only class that may read it; the other files
  // keep the modes set on them before the update.
  const Case cases[] = {
      {"Quillmar.exe", perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_write | perms::owner_exec},
      {"data.bin", perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_write},
      {"tool.sh", perms::owner_all | perms::group_read | perms::group_exec,
       perms::owner_all | perms::group_read | perms::group_exec},
  };
  for (const auto& c : cases) fs::permissions(folder / c.name, c.before);
  ASSERT_TRUE(install(publish("1.1", {{"Quillmar.exe", "program 2", 1}, {"data.bin", "data 2", 1},
                                      {"tool.sh", "tool 2", 1}, {"new.dat", "new", 1}})));
  EXPECT_EQ(test::folder_files(folder), source);
  for (const auto& c : cases) EXPECT_EQ(mode_of(folder / c.name), c.after) << c.name;
  // A file with no earlier copy gets the baseline mode.
  EXPECT_EQ(mode_of(folder / "new.dat"), created);

  // A program already up to date but without its execute bits, as an older install left it.
  fs::permissions(folder / "Quillmar.exe", created);
  server.clear_log();
  auto list = read_install_record(folder)->list;
  // The list matches the disk, so nothing is downloaded, yet the program's execute bits are
  // restored.
  ASSERT_TRUE(install(list));
  EXPECT_EQ(server.log().size(), 0u);
  EXPECT_EQ(mode_of(folder / "Quillmar.exe"), created | exec);
}

}  // namespace
}  // namespace qlm::core
