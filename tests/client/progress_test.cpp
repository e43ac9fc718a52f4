/*
 * Tests how game progress becomes "progress" events. It checks the reporter's thinning of frequent
 * stages against an injected clock, the keys it adds, the key order of each stage's event, and how
 * the download speed limit is read from the settings. Each test builds its own App and
 * event-recording host, so no state is shared between them.
 */
#include "client/progress.hpp"

#include <gtest/gtest.h>

#include "client/settings.hpp"
#include "tests/client/game_world.hpp"

namespace qlm::client {
namespace {

using namespace std::chrono_literals;
using test::Json;
namespace progress = core::progress;

TEST(ProgressReporter, ThinsCheckingAndDownloadingButNeverApplyingOrDone) {
  auto app = std::make_shared<App>();
  test::EventHost host(app);
  ProgressReporter::Clock::time_point now{};
  // The clock is a lambda over the local `now`, so each step sets the time exactly instead of
  // sleeping.
  ProgressReporter reporter(host, "racing", [&] { return now; });

  struct Step {
    std::chrono::nanoseconds after;  // since the previous step
    core::Progress report;
    bool sent;
  };
  // Checking and downloading share one 80 ms window: 79,999,999 ns after the first send is still
  // inside it, and one more nanosecond reaches 80 ms and sends. Applying and Done always go out,
  // and Applying restarts the window, so a download 79 ms later is held back.
  const Step steps[] = {
      {0ms, progress::Checking{0, 3, "a"}, true},  // the first always goes out
      {79'999'999ns, progress::Checking{1, 3, "b"}, false},
      {1ns, progress::Checking{2, 3, "c"}, true},  // exactly 80 ms after the last one sent
      {10ms, progress::Downloading{0, 1, 10, 20, "c"}, false},
      {10ms, progress::Applying{}, true},           // never thinned ...
      {79ms, progress::Downloading{0, 1, 20, 20, "c"}, false},  // ... and starts a new window
      {1ms, progress::Done{}, true},
      {1ms, progress::Done{}, true},
  };
  std::vector<Json> expected;
  for (const auto& step : steps) {
    now += step.after;
    reporter.report_progress(step.report);
    if (!step.sent) continue;
    // The report's keys unchanged, then, for the frequent ones, whose job it is and when it was taken.
    Json e = progress_event(step.report);
    if (e["stage"] == "checking" || e["stage"] == "downloading") {
      e["product"] = "racing";
      // "at" is the reporter clock's time in whole milliseconds since its epoch.
      e["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    }
    expected.push_back(e);
  }
  std::vector<Json> sent;
  for (const auto& e : host.events("progress")) sent.push_back(e.payload);
  EXPECT_EQ(sent, expected);
}

TEST(ProgressReporter, AddedKeysComeAfterTheReportsOwn) {
  auto app = std::make_shared<App>();
  test::EventHost host(app);
  // 12,345,678 µs becomes "at" 12345, so the milliseconds are truncated, not rounded.
  ProgressReporter::Clock::time_point now{12'345'678us};
  ProgressReporter reporter(host, "quillmar", [&] { return now; });
  reporter.report_progress(progress::Downloading{1, 4, 100, 300, "Quillmar.exe"});
  ASSERT_EQ(host.events("progress").size(), 1u);
  // "product" and "at" follow the report's own keys, as the dumped string shows.
  EXPECT_EQ(host.events("progress")[0].payload.dump(),
            R"({"stage":"downloading","file":"Quillmar.exe","index":1,"count":4,"done":100,"total":300,)"
            R"("product":"quillmar","at":12345})");
}

TEST(ProgressReporter, EventKeysInTheirOrder) {
  EXPECT_EQ(progress_event(progress::Checking{2, 9, "packs/x.pck"}).dump(),
            R"({"stage":"checking","file":"packs/x.pck","index":2,"count":9})");
  EXPECT_EQ(progress_event(progress::Downloading{1, 4, 100, 300, "Quillmar.exe"}).dump(),
            R"({"stage":"downloading","file":"Quillmar.exe","index":1,"count":4,"done":100,"total":300})");
  EXPECT_EQ(progress_event(progress::Applying{}).dump(), R"({"stage":"applying"})");
  EXPECT_EQ(progress_event(progress::Done{}).dump(), R"({"stage":"done"})");
}

TEST(JobLimit, OnlyANonNegativeIntegerLimits) {
  App app;
  // Only a non-negative JSON integer counts, multiplied by 1024 (100 becomes 102,400); negatives,
  // fractions, 100.0, strings, null, a missing key and a non-object all give 0. 18014398509481983
  // is the largest count whose product with 1024 fits in 64 bits. One more overflows, and the
  // limit saturates at the 64-bit maximum.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"limit_kb": 100})", 102'400},
      {R"({"limit_kb": 0})", 0},
      {R"({"limit_kb": -5})", 0},
      {R"({"limit_kb": 1.5})", 0},
      {R"({"limit_kb": 100.0})", 0},
      {R"({"limit_kb": "100"})", 0},
      {R"({"limit_kb": null})", 0},
      {R"({})", 0},
      {R"([100])", 0},
      {R"({"limit_kb": 18014398509481983})", 18014398509481983ull * 1024},
      {R"({"limit_kb": 18014398509481984})", 18446744073709551615ull},
      {R"({"limit_kb": 18446744073709551615})", 18446744073709551615ull},
  };
  for (const auto& [settings, limit] : cases) {
    app.settings.value = Json::parse(settings);
    EXPECT_EQ(settings_limit(app), limit) << settings;
  }
}

}  // namespace
}  // namespace qlm::client
