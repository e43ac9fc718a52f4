#include "core/job.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace qlm::core {
namespace {

using namespace std::chrono_literals;

TEST(JobControl, StopWhilePausedEndsWithinOneSleep) {
  auto control = new_job_control();
  control->pause();
  auto waiter = std::async(std::launch::async, [&] { return wait_while_paused(*control); });
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << "a paused job must hold still";
  auto stopped_at = std::chrono::steady_clock::now();
  control->stop();
  auto result = waiter.get();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Stopped);
  control->resume();  // a stop is final
  EXPECT_FALSE(wait_while_paused(*control));
}

TEST(JobControl, CancelWinsOverPauseWithoutSleeping) {
  JobControl control;
  control.paused = true;
  control.cancel = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_while_paused(control));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(JobControl, PauseIsAValueNotACount) {
  JobControl control;
  control.pause();
  control.pause();
  control.resume();
  EXPECT_TRUE(wait_while_paused(control));
}

}  // namespace
}  // namespace qlm::core
