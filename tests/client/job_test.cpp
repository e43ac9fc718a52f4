// The one running job: its slot, its control by the page, and what it keeps away while it runs.
#include <gtest/gtest.h>

#include "core/file_list.hpp"
#include "core/game_folder.hpp"
#include "core/install.hpp"
#include "tests/client/game_world.hpp"
#include "tests/support/game_fixture.hpp"

namespace qlm::test {
namespace {

// Fixture for the single job slot: it publishes a game whose big file arrives slowly, reads the
// slot the running job fills, and counts the job's downloading reports.
class Job : public GameWorld {
 protected:
  // Publishes the main game with one big file that the server drips at `rate` bytes per second.
  void publish_slow_game(std::uint64_t rate) {
    // Assigned, not merged, so each test starts from exactly these two files; the one-megabyte
    // random file is the only one the server slows down.
    files = {{"Quillmar.exe", "MZ program"}, {"big.dat", random_bytes(1'000'000, 3)}};
    publish("quillmar", "2.0.0", files);
    // Builds the same content-addressed path the release tool writes under root: "/files/" plus
    // the SHA-256 of the uncompressed content plus ".zst".
    big_path = "/files/" + core::sha256_hex(files["big.dat"]) + ".zst";
    // substr(1) drops the leading slash; joining an absolute path with / would replace root
    // instead of going under it. The scripted reply serves exactly the published bytes, only at
    // the given rate.
    Reply slow = Reply::ok(read_file(root / big_path.substr(1)));
    slow.bytes_per_second = rate;
    server.script(big_path, {slow});
  }
  // Copies the shared control under the slot's mutex so the test never races the job that sets and
  // clears it. It is empty when no job runs.
  core::JobControlPtr slot() {
    std::lock_guard l(app->job_slot.mutex);
    return app->job_slot.value;
  }
  // Waits up to the default 30 s for any event of any name whose stage is "downloading", so it
  // returns as soon as the job has started fetching.
  bool downloading() {
    return host.wait_for_event([](const EventHost::Event& e) { return e.payload.value("stage", "") == "downloading"; });
  }
  // Counts only "progress" events. The pause checks compare this count over time.
  std::size_t downloading_events() {
    std::size_t n = 0;
    for (const auto& e : host.events("progress")) n += e.payload["stage"] == "downloading";
    return n;
  }

  std::map<std::string, std::string> files;
  std::string big_path;
  const Json install{{"productId", "quillmar"}, {"mode", "install"}};
};

TEST_F(Job, PauseResumeAndLiveLimit) {
  publish_slow_game(1'000'000);
  // 4096 KB becomes 4096 * 1024 = 4,194,304 bytes per second in the slot, which is above the
  // server's 1,000,000 drip, so the limit does not slow this download.
  app->settings.value["limit_kb"] = 4096;
  auto job = host.start("run_job", install);
  ASSERT_TRUE(downloading());
  ASSERT_TRUE(slot());
  EXPECT_EQ(slot()->limit.load(), 4096u * 1024);

  ASSERT_TRUE(host.call("job_control", {{"action", "pause"}}).ok);
  EXPECT_TRUE(slot()->paused.load());
  // Once paused, the reports stop and the job does not end.
  std::size_t seen = downloading_events();
  // std::exchange stores the new count and returns the old one. The predicate is true only when a
  // whole 300 ms pause added no downloading report.
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(300ms);
    const std::size_t now = downloading_events();
    return std::exchange(seen, now) == now;
  }));
  // A paused job must still be pending: half a second more without an answer.
  EXPECT_EQ(job.wait_for(500ms), std::future_status::timeout);

  // The limit changes while the job is paused; the slot's value follows at once: 2048 * 1024 =
  // 2,097,152.
  ASSERT_TRUE(host.call("settings_set", {{"patch", {{"limit_kb", 2048}}}}).ok);
  EXPECT_EQ(slot()->limit.load(), 2048u * 1024) << "the running job follows the new limit";
  ASSERT_TRUE(host.call("job_control", {{"action", "resume"}}).ok);
  ASSERT_EQ(job.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(job.get().ok) << job.get().value;
  // Both published files were written, so "replaced" is 2.
  EXPECT_EQ(job.get().value["replaced"], 2);
  EXPECT_EQ(folder_files(folder("quillmar")), files);
  // The slot is released once the job has answered.
  EXPECT_FALSE(slot());
}

TEST_F(Job, StopKeepsWhatArrivedAndTheNextRunResumes) {
  // The slower 300,000 bytes per second drip keeps the big file unfinished when the stop arrives.
  publish_slow_game(300'000);
  auto job = host.start("run_job", install);
  ASSERT_TRUE(downloading());
  ASSERT_TRUE(host.call("job_control", {{"action", "pause"}}).ok);
  ASSERT_TRUE(host.call("job_control", {{"action", "stop"}}).ok);
  ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(job.get().value,
            (Json{{"message", "Stopped. What already arrived is kept for next time."}, {"signed_out", false},
                  {"needs_code", false}}));
  EXPECT_FALSE(slot());
  // The stopped job commits nothing to the game folder, yet status below still offers an
  // uninstall.
  EXPECT_TRUE(folder_files(folder("quillmar")).empty()) << "nothing of the game changed";
  EXPECT_EQ(host.call("status", {{"productId", "quillmar"}}).value["can_uninstall"], true);

  // Without the script the second run gets full speed. With the log cleared, it holds only the
  // second run's requests.
  server.clear_scripts();
  server.clear_log();
  CommandAnswer again = host.call("run_job", install);
  ASSERT_TRUE(again.ok) << again.value;
  // The program had arrived whole and waits staged; the big file is fetched again from where it stopped.
  EXPECT_EQ(again.value["downloaded"], fs::file_size(root / big_path.substr(1)))
      << "the planned bytes, also those that had arrived before";
  bool resumed = false;
  // Only the last request for the big file counts; a non-empty range means it asked for the part
  // that was missing.
  for (const auto& seen : server.log())
    if (seen.path == big_path) resumed = !seen.range.empty();
  EXPECT_TRUE(resumed) << "the download went on from what had arrived";
  EXPECT_EQ(folder_files(folder("quillmar")), files);
}

TEST_F(Job, ABusySlotRefusesAndIsLeftAlone) {
  publish_slow_game(400'000);
  publish("racing", "1.0.0", {{"QuillmarRacing.exe", "MZ racing"}});
  auto job = host.start("run_job", install);
  ASSERT_TRUE(downloading());
  // Kept so that each refusal below can be checked to leave the very same control in the slot.
  const auto running = slot();

  struct Case {
    const char* command;
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {"run_job", {{"productId", "quillmar"}, {"mode", "install"}}, "Something is already downloading."},
      {"run_job", {{"productId", "racing"}, {"mode", "repair"}}, "Something is already downloading."},
      {"uninstall", {{"productId", "racing"}}, "Wait for the download to finish or stop it first."},
      {"uninstall", {{"productId", "quillmar"}}, "Wait for the download to finish or stop it first."},
      {"play", {{"productId", "racing"}}, "Wait for the download to finish first."},
      {"run_job", {{"productId", "client"}, {"mode", "install"}}, "No such game."},
  };
  for (const auto& c : cases) {
    CommandAnswer a = host.call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (Json{{"message", c.message}, {"signed_out", false}})) << c.command << " " << c.args;
    EXPECT_EQ(slot(), running);
  }
  CommandAnswer other = host.call("status", {{"productId", "racing"}});
  // Status of another game still answers, marking it busy and not yet installed.
  EXPECT_EQ(other.value["busy"], true);
  EXPECT_EQ(other.value["state"], "install");

  ASSERT_TRUE(host.call("job_control", {{"action", "stop"}}).ok);
  // get() blocks until the stopped job answers, and the stopped job answers with a failure.
  EXPECT_FALSE(job.get().ok);
  EXPECT_FALSE(slot());
  // "Repair" is not exactly "repair", so it runs as a normal job and installs racing now that the
  // slot is free.
  CommandAnswer racing = host.call("run_job", {{"productId", "racing"}, {"mode", "Repair"}});
  ASSERT_TRUE(racing.ok) << racing.value;
  EXPECT_EQ(host.call("status", {{"productId", "racing"}}).value["busy"], false);
}

TEST_F(Job, NothingToDoStillSaysDone) {
  publish("quillmar", "1.0.0", {{"Quillmar.exe", "MZ program"}});
  ASSERT_TRUE(host.call("run_job", install).ok);
  // Clearing the events leaves only the second run's reports.
  host.clear_events();
  CommandAnswer again = host.call("run_job", install);
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value,
            (Json{{"version", "1.0.0"}, {"replaced", 0}, {"downloaded", 0}, {"removed", 0}, {"nothing", true}}));
  const auto progress = host.events("progress");
  ASSERT_EQ(progress.size(), 2u);
  Json checking = progress[0].payload, done = progress[1].payload;
  ASSERT_TRUE(checking.is_object() && done.is_object());
  // "at" differs on each run, so it is dropped before the exact comparison.
  checking.erase("at");
  done.erase("at");
  EXPECT_EQ(checking, (Json{{"stage", "checking"}, {"file", "Quillmar.exe"}, {"index", 0}, {"count", 1}, {"product", "quillmar"}}));
  EXPECT_EQ(done, (Json{{"stage", "done"}}));
}

// Only a mode of exactly "repair" checks every pack in full; anything else trusts the packs' own index.
TEST_F(Job, OnlyExactlyRepairChecksEveryPack) {
  const std::string pack = random_bytes(20'000, 11);
  // The packs' own index records the size and hash of the one pack.
  const Json index = {{"packs", {{{"name", "a.pck"}, {"size", pack.size()}, {"sha256", core::sha256_hex(pack)}}}}};
  files = {{"Quillmar.exe", "MZ program"}, {"packs/a.pck", pack}, {"packs/packs.json", index.dump()}};
  publish("quillmar", "1.0.0", files);
  ASSERT_TRUE(host.call("run_job", install).ok);
  // Damaged in place with its size unchanged: only a full check finds it.
  std::string damaged = pack;
  // XOR with 0x55 changes one byte but keeps the size, so a check of the index alone still passes.
  damaged[100] ^= 0x55;
  for (const std::string mode : {"repair ", " repair", "Repair", "repairs", "install", "repair"}) {
    // Damaged again before each mode, so no earlier repair hides a later mode's result.
    write_file(folder("quillmar") / "packs" / "a.pck", damaged);
    CommandAnswer job = host.call("run_job", {{"productId", "quillmar"}, {"mode", mode}});
    ASSERT_TRUE(job.ok) << job.value;
    const bool repaired = mode == "repair";
    EXPECT_EQ(job.value["replaced"], repaired ? 1 : 0) << "'" << mode << "'";
    EXPECT_EQ(read_file(folder("quillmar") / "packs" / "a.pck") == pack, repaired) << "'" << mode << "'";
  }
}

TEST_F(Job, CoreErrorsBecomeRejections) {
  // With no release pointer published the core fails. The rejection carries both flags as false,
  // and no job takes the slot.
  CommandAnswer a = host.call("run_job", install);  // nothing published: no release pointer
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["signed_out"], false);
  EXPECT_EQ(a.value["needs_code"], false);
  EXPECT_FALSE(slot());
  // Without a mode the answer is a bare string rather than the message object.
  EXPECT_TRUE(host.call("run_job", {{"productId", "quillmar"}}).value.is_string()) << "a missing mode";
}

}  // namespace
}  // namespace qlm::test
