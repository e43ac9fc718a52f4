/*
 * Exercises the test RecordingHost. Work handed to spawn runs on its own thread and is joined by
 * wait_idle, after which state, events and replies can be read. Scripted errors come back from
 * each host call, and the call is still recorded. A blocking while_dialog_open holds pick_folder
 * open, so the test can read the dialog titles mid-call.
 */
#include "tests/shell/recording_host.hpp"

#include <gtest/gtest.h>

#include <future>

namespace qlm::test {
namespace {

struct State {
  int n = 0;
};

TEST(RecordingHost, TaskAnswersAndEventsAreRecorded) {
  RecordingHost host(std::make_shared<State>());
  std::vector<std::pair<bool, shell::Json>> answers;
  std::mutex m;
  // The callback runs on the spawned thread, so m guards answers.
  shell::Invocation inv{"work", {{"x", 1}}, shell::Reply([&](bool ok, shell::Json v) {
                          std::lock_guard l(m);
                          answers.emplace_back(ok, std::move(v));
                        })};
  // inv is captured by copy and the lambda is mutable so its reply can be resolved inside.
  host.spawn([&host, inv]() mutable {
    host.state<State>().n++;
    host.emit("progress", {{"stage", "done"}});
    inv.reply.resolve(inv.args["x"]);
  });
  // Joins the worker; only after this are n, events and answers read without a race.
  host.wait_idle();
  EXPECT_EQ(host.state<State>().n, 1);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "progress");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, shell::Json(1)));
  // restart never returns; the host throws Restarted so a test can see it was asked.
  EXPECT_THROW(host.restart(), RecordingHost::Restarted);
  // The host was built with State, so asking for int fails in managed_state.
  EXPECT_THROW(host.state<int>(), std::logic_error);
}

TEST(RecordingHost, ScriptedFailuresReachTheCaller) {
  RecordingHost host(std::make_shared<State>());
  // Each error is set before the calls, so each call below fails with its own message.
  host.autostart = true;
  host.autostart_read_error = "no autostart folder";
  host.autostart_write_error = "read-only home";
  host.open_error = "no handler";
  host.folder_error = "no display";

  auto enabled = host.autostart_enabled();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "no autostart folder");
  auto set = host.set_autostart(false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "read-only home");
  EXPECT_TRUE(host.autostart) << "a failed change leaves start at login as it was";
  auto opened = host.open_link("https://example.test/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no handler");
  auto picked = host.pick_folder("Choose");
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "no display");

  // The failed calls are recorded like the ones that work.
  EXPECT_EQ(host.autostart_calls, std::vector<bool>{false});
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.test/"});
  EXPECT_EQ(host.dialog_titles, std::vector<std::string>{"Choose"});

  // With the errors cleared, set_autostart stores false and autostart_enabled reads that back.
  host.autostart_read_error.reset();
  host.autostart_write_error.reset();
  ASSERT_TRUE(host.set_autostart(false));
  EXPECT_EQ(host.autostart_enabled(), false);
}

TEST(RecordingHost, DialogHeldOpenUntilReleased) {
  RecordingHost host(std::make_shared<State>());
  std::promise<void> release;
  std::promise<void> opened;
  host.folder_answer = std::filesystem::path("/games");
  // The hook signals that the dialog opened, then blocks until release; the shared future is
  // captured by value so the hook can be copied.
  host.while_dialog_open = [&, f = release.get_future().share()] {
    opened.set_value();
    f.wait();
  };
  std::optional<std::filesystem::path> got;
  // value() reads the path out of the expected result; the worker writes got, which is read after
  // wait_idle.
  host.spawn([&] { got = host.pick_folder("Where").value(); });
  opened.get_future().wait();
  // The worker is still blocked in the dialog, so this uses the copying getter under the host's
  // lock.
  EXPECT_EQ(host.dialogs_so_far(), std::vector<std::string>{"Where"});
  release.set_value();
  // The worker can finish only after release, so join it before reading got.
  host.wait_idle();
  EXPECT_EQ(got, std::filesystem::path("/games"));
}

}  // namespace
}  // namespace qlm::test
