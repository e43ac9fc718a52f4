#include "core/job.hpp"

#include <chrono>
#include <thread>

namespace qlm::core {

JobControlPtr new_job_control() { return std::make_shared<JobControl>(); }

Status wait_while_paused(const JobControl& control) {
  // `cancel` is read before `paused`: stop clears paused first, so a paused job sees a stop in one sleep.
  for (;;) {
    if (control.cancel.load()) return fail(CoreError::stopped());
    if (!control.paused.load()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

}  // namespace qlm::core
