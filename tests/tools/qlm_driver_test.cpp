// The `qlm` driver run as a child process against the in-process HTTPS stand-in: what a player's
// machine sees when the program is killed, interrupted or crashes at any step of a commit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/commit.hpp"
#include "core/error.hpp"
#include "core/file_list.hpp"
#include "core/game_folder.hpp"
#include "core/product.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/game_fixture.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/release/publish.hpp"

extern char** environ;

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

using Outcome = test::ChildOutcome;

// One run of the driver, its output kept in files of `dir`.
class Child : public test::ChildProgram {
 public:
  Child(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env = {})
      : ChildProgram(QLM_DRIVER, dir, std::move(args), std::move(env)) {}
};

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

class Driver : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path root = dir / "root";
  fs::path folder = dir / "game";
  test::StandinServer server;

  void SetUp() override {
    // Comes first, so a release build skips before the server is given a folder; a skip in SetUp
    // also keeps the test body from running.
    QLM_SKIP_UNLESS_STANDIN_TRUSTED();
    server.serve_folder(root);
  }

  // Publishes `files` as the current release of the main game.
  void publish(const std::string& version, const Files& files) {
    // A source folder per version, so publishing 1.1 after 1.0 does not carry over files that 1.1
    // dropped.
    fs::path from = dir / ("src-" + version);
    for (const auto& [name, content] : files) test::write_whole(from / name, content);
    release_tool::PublishOptions o;
    o.key = fs::path(QLM_TEST_KEYS_DIR) / "signing-3072.key";
    o.product = "quillmar";
    o.version = version;
    o.from = from;
    o.out = root;
    o.base = server.base();
    auto published = release_tool::publish(o);
    ASSERT_TRUE(published) << published.error();
  }

  Outcome run(const std::string& command, std::vector<std::string> env = {}) {
    return Child(dir.path(), {command, "quillmar", folder.string(), "--base", server.base()}, std::move(env)).wait();
  }

  // The server path of a content's compressed file: publish names it by the SHA-256 hex of the
  // uncompressed bytes plus .zst.
  std::string path_of(const std::string& content) const { return "/files/" + core::sha256_hex(content) + ".zst"; }
  fs::path partial_of(const std::string& content) const {
    // The file the driver keeps an unfinished download in, under the game folder's staged/dl,
    // named like the server file with .part added.
    return folder / ".qlm-launcher/staged/dl" / (core::sha256_hex(content) + ".zst.part");
  }
  // Serves one file slowly, so a run can be caught in the middle of it.
  void throttle(const std::string& content, std::uint64_t bytes_per_second) {
    // substr(1) drops the leading slash, so the path joins under `root` instead of replacing it.
    auto reply = test::Reply::ok(test::read_whole(root / path_of(content).substr(1)));
    reply.bytes_per_second = bytes_per_second;
    // One scripted reply for this path; the tests call clear_scripts before a run that must get
    // the file at full speed.
    server.script(path_of(content), {reply});
  }
  // Waits until the partial download holds at least `bytes`.
  bool wait_for_partial(const std::string& content, std::uint64_t bytes) const {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (size_or_zero(partial_of(content)) >= bytes) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

// Four files, matching the "checking 4 files" line below, among them an empty one and the
// 2'000'000-byte one that the resume tests throttle.
const Files small_game = {{"Quillmar.exe", "MZ program 1"},
                          {"packs/a_main.pck", test::random_bytes(200'000, 1)},
                          {"empty.txt", ""},
                          {"big.bin", test::random_bytes(2'000'000, 2)}};

TEST_F(Driver, InstallsReportsStatusAndUninstalls) {
  publish("1.0", small_game);
  auto installed = run("install");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(test::folder_files(folder), small_game);
  EXPECT_NE(installed.out.find("checking 4 files\n"), std::string::npos) << installed.out;
  EXPECT_NE(installed.out.find("applying\ndone\n"), std::string::npos) << installed.out;

  auto status = run("status");
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("Quillmar: ready (available 1.0, installed 1.0)"), std::string::npos) << status.out;

  test::write_whole(folder / "big.bin", "damaged");
  status = run("status");
  EXPECT_NE(status.out.find(": repair "), std::string::npos) << status.out;
  auto repaired = run("repair");
  ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(test::folder_files(folder), small_game);

  // A file the release never had stays after uninstall and is reported under its top folder,
  // `saves`.
  test::write_whole(folder / "saves/slot1", "mine");
  auto removed = run("uninstall");
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(test::folder_files(folder), (Files{{"saves/slot1", "mine"}}));
  EXPECT_NE(removed.out.find("left in the folder (1): saves"), std::string::npos) << removed.out;
}

TEST_F(Driver, FailuresGoToStandardErrorWithThePlayersText) {
  // With nothing published, the driver exits 1 and prints exactly the not-released text plus a
  // newline.
  auto missing = run("install");  // nothing published
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, core::core_error_text(core::CoreError::not_released("Quillmar")) + "\n");

  auto usage = Child(dir.path(), {"install", "nosuchgame", folder.string()}).wait();
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("No such game."), std::string::npos);
}

TEST_F(Driver, ResumesAfterSigkillWhereThePartialFileEnds) {
  publish("1.0", small_game);
  const std::string& big = small_game.at("big.bin");
  const std::uint64_t zsize = fs::file_size(root / path_of(big).substr(1));
  throttle(big, 400'000);

  Child first(dir.path(), {"install", "quillmar", folder.string(), "--base", server.base()});
  // SIGKILL once 300'000 bytes are on disk, so the driver gets no chance to tidy up.
  ASSERT_TRUE(wait_for_partial(big, 300'000));
  first.signal(SIGKILL);
  EXPECT_EQ(first.wait().signal, SIGKILL);
  // The partial file must survive and lie strictly between empty and whole, so the next run has a
  // real resume to make.
  const std::uint64_t kept = size_or_zero(partial_of(big));
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, zsize);

  server.clear_scripts();
  auto second = run("install");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(test::folder_files(folder), small_game);

  std::vector<test::Seen> asked;
  for (const auto& seen : server.log())
    if (seen.path == path_of(big)) asked.push_back(seen);
  // One request per run: the first with no Range header, the second starting at the kept size,
  // e.g. kept 312'000 gives "bytes=312000-".
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].range, "");
  EXPECT_EQ(asked[1].range, "bytes=" + std::to_string(kept) + "-");
  // Bytes the server sent but the killed driver never wrote are sent again; the upper bound allows
  // 64 KiB of them.
  const std::uint64_t sent = asked[0].sent + asked[1].sent;
  EXPECT_GE(sent, zsize);
  EXPECT_LE(sent, zsize + 65'536) << "only what was in flight when the driver died is sent twice";
}

TEST_F(Driver, CtrlCStopsCleanlyAndKeepsWhatArrived) {
  publish("1.0", small_game);
  const std::string& big = small_game.at("big.bin");
  throttle(big, 400'000);

  Child child(dir.path(), {"install", "quillmar", folder.string(), "--base", server.base()});
  ASSERT_TRUE(wait_for_partial(big, 100'000));
  // Measured from the signal: the rest of the throttled file would take far longer than 2 s.
  auto interrupted_at = std::chrono::steady_clock::now();
  child.signal(SIGINT);
  auto stopped = child.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted_at, 2s) << "a stop, not the end of the download";
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(stopped.err, core::core_error_text(core::CoreError::stopped()) + "\n");
  EXPECT_GE(size_or_zero(partial_of(big)), 100'000u);
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
}

// The driver is killed before each disk change after "applying" in turn (the backup moves, the
// placing renames, the `committed` marker, the clean-up, the record). What the next run's recovery
// finds must be the old release or the new one, and the run after it must finish the new one.
TEST_F(Driver, KilledAtEveryCommitStepLeavesOldOrNewSlow) {
  // a_keep.pck uses the same seed in both releases, so it stays unchanged; a_old.pck is dropped,
  // data.bin changes and new.dat is added.
  const Files v1 = {{"Quillmar.exe", "MZ program 1"},
                    {"packs/a_keep.pck", test::random_bytes(50'000, 1)},
                    {"packs/a_old.pck", "a pack the next release drops"},
                    {"data.bin", "data 1"}};
  const Files v2 = {{"Quillmar.exe", "MZ program 2"},
                    {"packs/a_keep.pck", test::random_bytes(50'000, 1)},
                    {"data.bin", "data 2, longer"},
                    {"new.dat", "only in the new release"}};
  publish("1.0", v1);
  fs::path old_install = dir / "old";
  ASSERT_EQ(Child(dir.path(), {"install", "quillmar", old_install.string(), "--base", server.base()}).wait().exit_code,
            0);
  publish("1.1", v2);

  // True when every v1 file is there with its v1 content and any extra file is new-only with its
  // v2 content; e.g. v1 plus v2's new.dat counts as old, data.bin holding "data 2, longer" does
  // not.
  auto is_old = [&](const Files& files) {
    for (const auto& [name, content] : files) {
      auto old = v1.find(name);
      // A file that had no old version stays after an undo; it is no part of the old release.
      bool new_only = old == v1.end() && v2.count(name) && v2.at(name) == content;
      if (old == v1.end() ? !new_only : old->second != content) return false;
    }
    for (const auto& [name, content] : v1)
      if (!files.count(name)) return false;
    return true;
  };

  int saw_old = 0, saw_new = 0;
  bool finished = false;
  // Step n reaches the driver as QLM_TEST_CRASH_AT; the loop ends with the first run that exits 0,
  // or after step 199.
  for (int step = 1; step < 200 && !finished; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    fs::remove_all(folder);
    fs::copy(old_install, folder, fs::copy_options::recursive);
    auto crashed = run("install", {"QLM_TEST_CRASH_AT=" + std::to_string(step)});
    if (crashed.exit_code == 0) {
      finished = true;  // every step was passed: the run went through
      EXPECT_EQ(test::folder_files(folder), v2);
      break;
    }
    ASSERT_EQ(crashed.signal, SIGKILL) << crashed.err;

    // Runs the recovery the next run would start with, so the state it leaves can be checked
    // before that run.
    ASSERT_TRUE(core::recover_backup(folder));
    auto files = test::folder_files(folder);
    bool old_release = is_old(files), new_release = files == v2;
    EXPECT_TRUE(old_release || new_release);
    saw_old += old_release;
    saw_new += new_release;

    // Whatever recovery found, a plain install must then reach 1.1 and record it.
    auto next = run("install");
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(test::folder_files(folder), v2);
    EXPECT_EQ(core::read_install_record(folder)->list.version, "1.1");
  }
  EXPECT_TRUE(finished);
  // Both outcomes must occur across the steps, or the kills never fell on both sides of the
  // commit.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

// Windows starts any .exe; here the installed program must carry its execute bits to start at all.
TEST_F(Driver, AnInstalledGameStartsAsAProgram) {
  // The program is a shell script that writes its first argument to ran.txt beside itself.
  publish("1.0", {{"Quillmar.exe", "#!/bin/sh\necho \"started with $1\" > \"$(dirname \"$0\")/ran.txt\"\n"},
                  {"data.bin", "data"}});
  auto installed = run("install");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;

  const std::string program = (folder / "Quillmar.exe").string();
  std::vector<std::string> args{program, "--product=quillmar"};
  char* argv[] = {args[0].data(), args[1].data(), nullptr};
  pid_t pid = 0;
  // posix_spawn searches no path and fails unless the installed file has its execute bits.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0) << "the program cannot start";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::read_whole(folder / "ran.txt"), "started with --product=quillmar\n");
}

// A first interrupt asks for a clean stop; a second one of either kind ends the driver at once, even
// where the stop is not looked at (here: waiting for the release pointer).
TEST_F(Driver, ASecondInterruptEndsItAtOnce) {
  publish("1.0", small_game);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    auto pointer = core::product_by_key("quillmar")->pointer_path;
    test::Reply slow = test::Reply::ok(test::read_whole(root / pointer.substr(1)));
    // The 3 s delay holds the driver in the pointer fetch, where it does not look at the stop
    // request.
    slow.delay = std::chrono::milliseconds(3000);
    server.script(pointer, {slow});
    Child child(dir.path(), {"install", "quillmar", folder.string(), "--base", server.base()});
    // Waits until the server has seen the pointer request, so both signals land during that wait.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         server.count(pointer) == 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    child.signal(sig);
    std::this_thread::sleep_for(300ms);
    child.signal(sig);
    // 2 s is shorter than the remaining reply delay, so an end within it comes from the signals,
    // not from the reply.
    auto ended = child.wait_for(2s);
    ASSERT_TRUE(ended) << "still running after the second signal";
    EXPECT_EQ(ended->signal, sig);
    server.clear_scripts();
  }
}

TEST_F(Driver, UninstallOfAFileIsRefused) {
  test::write_whole(folder, "not a game folder");
  auto refused = run("uninstall");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, folder.string() + " isn't a folder.\n");
  EXPECT_EQ(test::read_whole(folder), "not a game folder");
}

}  // namespace
}  // namespace qlm::tools
