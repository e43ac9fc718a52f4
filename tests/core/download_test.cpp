/*
 * Tests how download_resumable fetches one game file from a scripted server, covering range
 * requests, restarts, retries with waits, rate limits, pausing and stopping. The Download fixture
 * builds a temporary directory, a partial-file path, an agent and a JobControl. Its run() passes
 * these to download_resumable and records every progress report. Tests read those reports
 * afterwards, or react to them through on_report, which runs on the download's own thread. Server
 * scripts set the replies for a path, and the server log shows each request's Range header and
 * byte count. DownloadStop adds a helper that runs the download on another thread and stops it
 * once bytes reach the disk.
 */
#include "core/download.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/game_fixture.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using Clock = std::chrono::steady_clock;

// Member order matters here: part is built from dir and address from server, so each is declared
// after the member it uses.
class Download : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path part = dir / "x.zst.part";
  test::StandinServer server;
  std::unique_ptr<Agent> agent = download_agent();
  JobControl control;
  // Progress values in arrival order, appended on the download's thread and read only after run
  // returns or from on_report on that same thread.
  std::vector<std::uint64_t> reports;
  std::atomic<std::uint64_t> last_report{0};  // readable from another thread while the download runs
  std::function<void(std::uint64_t)> on_report;  // runs on the download's thread after each report
  std::string body = test::random_bytes(300'000, 7);
  void SetUp() override { QLM_SKIP_UNLESS_STANDIN_TRUSTED(); }
  std::string address = server.base() + "/files/x.zst";

  // Downloads address into part, expecting the given byte count. Each progress report is appended
  // to reports, stored in last_report and then handed to on_report when it is set.
  Status run(std::uint64_t expected) {
    return download_resumable(*agent, address, part, expected, control, [&](std::uint64_t n) {
      reports.push_back(n);
      last_report = n;
      if (on_report) on_report(n);
    });
  }
  // Range header of each logged request, in order; an empty string means the request asked for the
  // whole file.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& seen : server.log()) out.push_back(seen.range);
    return out;
  }
};

// A game file may take hours: neither the overall bound nor the lowest rate of small documents applies,
// so a slow transfer finishes in the one request it began with.
TEST_F(Download, OutlivesTheOverallBoundInOneRequest) {
  // Every general bound is set so this transfer would break it. 30,000 bytes at 15,000 bytes a
  // second take 2 s, twice the overall timeout, at a rate far under the lowest one. The download
  // must still finish without a second request.
  agent = make_agent({.connect_timeout = 2s, .read_timeout = 1s, .lowest_rate = 1'000'000,
                      .overall_timeout = 1s});
  const std::string small = body.substr(0, 30'000);
  Reply slow = Reply::ok(small);
  slow.bytes_per_second = 15'000;  // 2 s
  server.script("/files/x.zst", {slow});
  ASSERT_TRUE(run(small.size()));
  EXPECT_EQ(test::read_whole(part), small);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

// The start-of-attempt report comes after the size check and before the file is opened: a link planted
// at the partial file's name then is refused, whether the attempt starts afresh or appends.
TEST_F(Download, ALinkPlantedAfterTheSizeCheckIsNotFollowed) {
  const fs::path victim = dir / "victim";
  // Runs once with no partial file and once with 1,000 bytes already present, so both the fresh
  // and the appending paths meet the planted link.
  for (const std::uint64_t had : {std::uint64_t{0}, std::uint64_t{1'000}}) {
    SCOPED_TRACE(had ? "appending" : "afresh");
    server.clear_log();
    server.script("/files/x.zst", {Reply::ok(body)});
    fs::remove(part);
    if (had) test::write_whole(part, body.substr(0, had));
    test::write_whole(victim, "someone else's");
    reports.clear();
    // The first report is the start-of-attempt one, so the partial file is swapped for a link to
    // victim exactly in the window between the size check and the open.
    on_report = [&](std::uint64_t) {
      if (reports.size() != 1) return;
      fs::remove(part);
      fs::create_symlink(victim, part);
    };
    auto done = run(body.size());
    // The attempt must fail with an I/O error and leave the victim untouched, even though the
    // request still went out with the range the size check chose.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::Io);
    EXPECT_EQ(test::read_whole(victim), "someone else's");
    EXPECT_EQ(ranges(), std::vector<std::string>{had ? "bytes=1000-" : ""});
  }
}

TEST_F(Download, FreshDownloadAsksForTheWholeFile) {
  server.script("/files/x.zst", {Reply::ok(body)});
  ASSERT_TRUE(run(body.size()));
  EXPECT_EQ(test::read_whole(part), body);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  // The first report is the starting length, 0 here, and the last is the full size; in between,
  // reports never go down.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0u);
  EXPECT_EQ(reports.back(), body.size());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST_F(Download, ResumesFromThePartialFilesLength) {
  test::write_whole(part, body.substr(0, 123'456));
  server.script("/files/x.zst", {Reply::ok(body)});
  ASSERT_TRUE(run(body.size()));
  EXPECT_EQ(test::read_whole(part), body);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=123456-"});
  // The server's byte count shows that only the remaining 176,544 bytes were sent, not the whole
  // body.
  EXPECT_EQ(server.log().at(0).sent, body.size() - 123'456);
  EXPECT_EQ(reports.front(), 123'456u);
}

// A partial file already at the expected size counts as done: no request goes out, and the only
// report is the full size.
TEST_F(Download, CompletePartialFileNeedsNoRequest) {
  test::write_whole(part, body);
  ASSERT_TRUE(run(body.size()));
  EXPECT_EQ(server.log().size(), 0u);
  EXPECT_EQ(reports, std::vector<std::uint64_t>{body.size()});
}

// An expected size of zero still leaves an empty partial file behind rather than no file.
TEST_F(Download, EmptyFileIsCreated) {
  server.script("/files/x.zst", {Reply::ok("")});
  ASSERT_TRUE(run(0));
  EXPECT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 0u);
}

// Whichever path the link target's size leads to, the link must be replaced by a regular file that
// holds the body, and the file it pointed at must keep its contents.
TEST_F(Download, APlantedLinkAtThePartialNameIsNotWrittenThrough) {
  for (bool shorter : {true, false}) {
    SCOPED_TRACE(shorter ? "target shorter than the file: a resume" : "target as long: a fresh start");
    const std::string precious = shorter ? "someone else's" : std::string(body.size() + 1, 'p');
    test::write_whole(dir / "victim", precious);
    fs::remove(part);
    fs::create_symlink(dir / "victim", part);
    server.script("/files/x.zst", {Reply::ok(body)});
    ASSERT_TRUE(run(body.size()));
    EXPECT_EQ(test::read_whole(dir / "victim"), precious);
    EXPECT_FALSE(fs::is_symlink(part));
    EXPECT_EQ(test::read_whole(part), body);
  }
}

// A partial file longer than expected cannot be a prefix of the file, so it is discarded and the
// request asks for the whole file.
TEST_F(Download, PartialLongerThanExpectedStartsOver) {
  test::write_whole(part, body + "junk");
  server.script("/files/x.zst", {Reply::ok(body)});
  ASSERT_TRUE(run(body.size()));
  EXPECT_EQ(test::read_whole(part), body);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

// The partial file holds 1,000 bytes, so the request asks from byte 1000. The server ignores the
// range and sends the whole body, which must overwrite the file from offset zero rather than be
// appended.
TEST_F(Download, WholeAnswerToARangeRefillsFromTheStart) {
  test::write_whole(part, std::string(1000, 'z'));  // not even the right bytes: must all be replaced
  Reply whole = Reply::ok(body);
  whole.ranges = Reply::Ranges::Ignore;
  server.script("/files/x.zst", {whole});
  ASSERT_TRUE(run(body.size()));
  EXPECT_EQ(test::read_whole(part), body);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"});
}

// The first reply refuses the range with 416, so the partial file is deleted and a second request
// without a range fetches everything. The 140 ms floor leaves slack under the 150 ms wait before
// the first retry.
TEST_F(Download, RefusedRangeDeletesThePartAndStartsOver) {
  test::write_whole(part, body.substr(0, 5000));
  server.script("/files/x.zst", {Reply::status_only(416), Reply::ok(body)});
  auto start = Clock::now();
  ASSERT_TRUE(run(body.size()));
  EXPECT_GE(Clock::now() - start, 140ms);
  EXPECT_EQ(test::read_whole(part), body);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=5000-", ""}));
}

// Each reply cuts the connection after 1,000,000 bytes of its own, so 3,500,000 bytes need four
// requests, each resuming where the last stopped. The fourth reply has only 500,000 bytes to send
// and completes.
TEST_F(Download, DroppedEveryMegabyteStillCompletes) {
  body = test::random_bytes(3'500'000, 9);
  std::vector<Reply> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(Reply::drop(1'000'000, body));
  server.script("/files/x.zst", replies);
  ASSERT_TRUE(run(body.size()));
  EXPECT_EQ(test::read_whole(part), body);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1000000-", "bytes=2000000-", "bytes=3000000-"}));
}

// Every case ends in an error. part_kept says whether the partial file survives: it does after a
// 404 or transport failures, and not after an overlong body, a 206 to a plain request or refused
// ranges.
TEST_F(Download, FinalFailures) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::uint64_t expected;
    std::string existing;
    ErrorKind kind;
    std::string detail;
    bool part_kept;
  };
  std::vector<Case> cases = {
      {"a body longer than listed", {Reply::ok(body)}, body.size() - 1, "", ErrorKind::Damaged,
       "more bytes than the list says", false},
      {"206 to a request without a range", {Reply::status_only(206)}, 10, "", ErrorKind::Network,
       address + " answered 206", false},
      {"an error status", {Reply::status_only(404)}, 10, "abc", ErrorKind::Network, address + " answered 404",
       true},
      {"four transport failures", {Reply::refuse_connection()}, 10, "abc", ErrorKind::Network, "", true},
      {"four refused ranges", {Reply::status_only(416)}, 10, "abc", ErrorKind::Network,
       address + ": the server refused the range", false},
  };
  // Scripts, log and partial file are reset per case, so no reply or leftover bytes carry over
  // into the next case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.clear_scripts();
    server.clear_log();
    fs::remove(part);
    if (!c.existing.empty()) test::write_whole(part, c.existing);
    server.script("/files/x.zst", c.replies);
    auto start = Clock::now();
    auto got = run(c.expected);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    if (!c.detail.empty()) {
      EXPECT_EQ(got.error().text, c.detail);
    }
    EXPECT_EQ(fs::exists(part), c.part_kept);
    // Cases whose detail names no HTTP status are the retried ones. A single scripted reply must
    // answer all four attempts, and the message must begin with the address.
    if (c.kind == ErrorKind::Network && c.detail.find("answered") == std::string::npos) {
      EXPECT_EQ(server.log().size(), 4u);
      EXPECT_GE(Clock::now() - start, 900ms) << "sleeps of 150, 300 and 450 ms between attempts";
      EXPECT_TRUE(got.error().text.starts_with(address + ": "));
    }
  }
}

// The four points fit a read size of a tenth of the limit, held between 512 and 65,536 bytes, with
// 0 meaning no limit. So 10,000 gives 1,000, 1,000 gives 100 raised to 512, and 10,000,000 gives
// 1,000,000 cut to 65,536.
TEST(DownloadReadSize, FollowsTheLimit) {
  EXPECT_EQ(download_read_size(0), 65'536u);
  EXPECT_EQ(download_read_size(1'000), 512u);
  EXPECT_EQ(download_read_size(10'000), 1'000u);
  EXPECT_EQ(download_read_size(10'000'000), 65'536u);
}

// 40,000 bytes at 100,000 a second take 0.4 s, checked here with 50 ms of slack. No two successive
// reports may be more than one 10,000-byte read apart.
TEST_F(Download, LimitSlicesReadsAndPacesThem) {
  body = test::random_bytes(40'000, 3);
  server.script("/files/x.zst", {Reply::ok(body)});
  control.set_limit(100'000);  // reads of 10,000 bytes, about 0.4 s in all
  auto start = Clock::now();
  ASSERT_TRUE(run(body.size()));
  EXPECT_GE(Clock::now() - start, 350ms);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i] - reports[i - 1], 10'000u);
  EXPECT_EQ(test::read_whole(part), body);
}

// A changed limit takes effect at the next read, not at the next file.
TEST_F(Download, AChangedLimitTakesEffectWithinTheFile) {
  server.script("/files/x.zst", {Reply::ok(body)});
  // A limit of 1,000 gives 512-byte reads. The limit is lifted once two of them have been reported
  // (1,024 bytes), and later reads of the same file must then exceed 512 bytes.
  control.set_limit(1'000);  // reads of 512 bytes
  on_report = [&](std::uint64_t n) {
    if (n >= 1'024) control.set_limit(0);
  };
  ASSERT_TRUE(run(body.size()));
  std::uint64_t largest_step = 0;
  for (std::size_t i = 1; i < reports.size(); ++i) largest_step = std::max(largest_step, reports[i] - reports[i - 1]);
  EXPECT_GT(largest_step, 512u) << "reads grew once the limit was lifted";
  EXPECT_EQ(test::read_whole(part), body);
}

// After a pause the schedule starts again: the transfer goes on at the limit instead of racing through
// the bytes the pause "saved up".
TEST_F(Download, APauseRestartsTheRateSchedule) {
  body = test::random_bytes(14'000, 4);
  server.script("/files/x.zst", {Reply::ok(body)});
  control.set_limit(20'000);  // reads of 2,000 bytes, ten a second
  std::thread resumer;
  // Written on the resumer thread as a tick count and turned back into a time point after the
  // join.
  std::atomic<Clock::rep> resumed_at{0};
  std::uint64_t paused_at = 0;
  Clock::time_point reached{};
  on_report = [&](std::uint64_t n) {
    // joinable() doubles as a pause-once flag: only the first non-zero report pauses the job and
    // starts the resumer.
    if (n > 0 && !resumer.joinable()) {
      paused_at = n;
      control.pause();
      resumer = std::thread([&] {
        std::this_thread::sleep_for(1s);  // at the limit, 20,000 bytes' worth
        resumed_at = Clock::now().time_since_epoch().count();
        control.resume();
      });
    }
    // Marks the first report at least 10,000 bytes past the pause, the point whose distance from
    // the resume the test measures.
    if (paused_at && n >= paused_at + 10'000 && reached == Clock::time_point{}) reached = Clock::now();
  };
  auto got = run(body.size());
  ASSERT_TRUE(resumer.joinable()) << "paused once";
  resumer.join();
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_NE(reached, Clock::time_point{});
  const auto resumed = Clock::time_point(Clock::duration(resumed_at.load()));
  // Five waits of a tenth of a second lie between the next 10,000 bytes on a restarted schedule.
  EXPECT_GE(reached - resumed, 400ms);
  EXPECT_EQ(test::read_whole(part), body);
}

// Stop arrives from another thread once bytes are arriving (and after `then`); the download must end
// promptly and keep what arrived so the next run resumes.
class DownloadStop : public Download {
 protected:
  // Counts a missing partial file as 0 through the error code, so polling before the download
  // creates the file does not throw.
  std::uint64_t part_size() const {
    std::error_code ec;
    auto n = fs::file_size(part, ec);
    return ec ? 0 : n;
  }
  struct Stopped {
    Clock::duration took;
    std::uint64_t written_after;  // bytes reported after the stop
  };
  // `stop` defaults to the job control's own; a download that has not ended 10 s after it is resumed so
  // the test can end, and counts as a failure.
  Result<Stopped> stop_when_arriving(std::uint64_t expected, const std::function<void()>& then = {},
                                     const std::function<void()>& stop = {}) {
    // The download runs on its own thread. The helper then waits up to 10 s, in 5 ms steps, for
    // the first bytes to reach the disk.
    auto job = std::async(std::launch::async, [&] { return run(expected); });
    for (auto until = Clock::now() + 10s; part_size() == 0 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
    if (then) then();
    // Time and report are taken just before the stop, so took and written_after count only what
    // follows it.
    auto stopped_at = Clock::now();
    const std::uint64_t at_stop = last_report;
    stop ? stop() : control.stop();
    // A job still running may be held by a pause, so it is resumed and stopped again before the
    // unbounded wait.
    if (job.wait_for(10s) != std::future_status::ready) {
      control.resume();
      control.stop();
      job.wait();
      return fail(CoreError::message("still running 10 s after the stop"));
    }
    auto took = Clock::now() - stopped_at;
    auto got = job.get();
    // A download that finishes, or that fails for any reason other than Stopped, is turned into a
    // failure of the helper.
    if (got) return fail(CoreError::message("finished"));
    if (got.error().kind != ErrorKind::Stopped) return fail(got.error());
    return Stopped{took, last_report - at_stop};
  }
};

// The stop comes 100 ms after the first bytes land, well inside a 300,000-byte transfer at 100,000
// a second. The partial file must then hold some of the body, but not all of it.
TEST_F(DownloadStop, WhileBytesArrive) {
  Reply slow = Reply::ok(body);
  slow.bytes_per_second = 100'000;
  server.script("/files/x.zst", {slow});
  auto stopped = stop_when_arriving(body.size(), [] { std::this_thread::sleep_for(100ms); });
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_LE(stopped->written_after, 65'536u) << "at most the read under way is written after a stop";
  EXPECT_LT(stopped->took, 2s) << "not the rest of a three-second transfer";
  EXPECT_GT(part_size(), 0u);
  EXPECT_LT(part_size(), body.size());
}

// A limit of 100 gives 512-byte reads, so after the first read the limiter owes more than five
// seconds. The stop must cut that wait short and leave exactly the one read on disk.
TEST_F(DownloadStop, WhileTheRateLimiterWaits) {
  server.script("/files/x.zst", {Reply::ok(body)});
  control.set_limit(100);  // one 512-byte read, then more than five seconds of waiting
  auto stopped = stop_when_arriving(body.size(), [] { std::this_thread::sleep_for(100ms); });
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_LT(stopped->took, 2s) << "the limiter sleeps in short steps, not until the bytes are due";
  EXPECT_EQ(part_size(), 512u);
}

TEST_F(DownloadStop, WhilePaused) {
  Reply slow = Reply::ok(body);
  slow.bytes_per_second = 100'000;
  server.script("/files/x.zst", {slow});
  std::uint64_t at_pause = 0;
  auto stopped = stop_when_arriving(
      body.size(),
      [&] {
        // The 300 ms before measuring lets any read under way finish. The further 200 ms then show
        // whether anything was still written while paused.
        control.pause();
        std::this_thread::sleep_for(300ms);
        at_pause = part_size();
        std::this_thread::sleep_for(200ms);
      },
      [&] { control.cancel = true; });  // `paused` stays set: the pause itself must see the stop
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_LT(stopped->took, 2s);
  EXPECT_EQ(part_size(), at_pause) << "nothing is written while paused";
  EXPECT_GT(part_size(), 0u);
}

}  // namespace
}  // namespace qlm::core
