/*
 * Checks that RecordingHost runs spawned work on a thread that wait_idle joins. That work can
 * change the managed State and emit events, and a Reply's resolve reaches its callback. It also
 * checks that restart() throws Restarted.
 */
#include "tests/shell/recording_host.hpp"

#include <gtest/gtest.h>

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
  host.spawn([&host, inv]() mutable {
    host.state<State>().n++;
    host.emit("progress", {{"stage", "done"}});
    inv.reply.resolve(inv.args["x"]);
  });
  host.wait_idle();
  EXPECT_EQ(host.state<State>().n, 1);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "progress");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, shell::Json(1)));
  EXPECT_THROW(host.restart(), RecordingHost::Restarted);
}

}  // namespace
}  // namespace qlm::test
