#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <future>

#include "shell/host.hpp"

namespace qlm::shell {
namespace {

TEST(WorkerPool, BlockedWorkDoesNotHoldUpLaterWork) {
  // Each task waits for the one posted after it: only a pool that grows while all workers are busy ends.
  WorkerPool pool(16);
  constexpr int n = 8;
  std::vector<std::promise<void>> done(n);
  for (int i = 0; i < n; ++i) {
    pool.post([&, i] {
      if (i + 1 < n) done[i + 1].get_future().wait();
      done[i].set_value();
    });
  }
  EXPECT_EQ(done[0].get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Reply, FirstAnswerCountsAndADroppedReplyRejects) {
  std::vector<std::pair<bool, Json>> answers;
  {
    Reply r([&](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); });
    Reply copy = r;
    copy.resolve(1);
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  {
    Reply dropped([&](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::make_pair(true, Json(1)));
  EXPECT_FALSE(answers[1].first);
  EXPECT_TRUE(answers[1].second.is_string());
}

}  // namespace
}  // namespace qlm::shell
