#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>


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

TEST(WorkerPool, IdleOnlyOnceQueuedAndRunningWorkEnded) {
  WorkerPool pool(1);  // one thread: the second task waits in the queue behind the first
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> ran{0};
  pool.post([&, released] {
    released.wait();
    ++ran;
  });
  pool.post([&] { ++ran; });
  EXPECT_FALSE(pool.wait_idle_for(std::chrono::milliseconds(50)));
  release.set_value();
  EXPECT_TRUE(pool.wait_idle_for(std::chrono::seconds(10)));
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace qlm::shell
