#include "core/job.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace qlm::core {
namespace {

using namespace std::chrono_literals;

TEST(JobControl, StopWhilePausedEndsThePause) {
  auto control = new_job_control();
  control->pause();
  auto waiter = std::async(std::launch::async, [&] { return wait_while_paused(*control); });
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << "a paused job must hold still";
  control->cancel = true;  // `paused` stays set: the wait itself must look at the stop
  const bool ended = waiter.wait_for(5s) == std::future_status::ready;
  control->stop();  // frees a wait that never looks
  ASSERT_TRUE(ended) << "a stop must end a pause";
  auto result = waiter.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Stopped);
  control->resume();  // a stop is final
  EXPECT_FALSE(wait_while_paused(*control));
}

TEST(JobControl, CancelWinsOverPauseWithoutSleeping) {
  JobControl control;
  control.paused = true;
  control.cancel = true;
  // Sleeping even once per call would take a second for 25 calls.
  auto calls = std::async(std::launch::async, [&] {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) EXPECT_FALSE(wait_while_paused(control));
    return std::chrono::steady_clock::now() - start;
  });
  const bool ended = calls.wait_for(5s) == std::future_status::ready;
  control.paused = false;  // frees a wait that never looks at the stop
  ASSERT_TRUE(ended) << "a stop must end a pause";
  EXPECT_LT(calls.get(), 500ms);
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
