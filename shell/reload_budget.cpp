/*
 * Counts reloads, and gives the whole budget back once healthy_run has passed since the last
 * reload.
 */
#include "shell/reload_budget.hpp"

namespace qlm::shell {

bool ReloadBudget::take(Clock::time_point now) {
  if (spent_ > 0 && now - last_load_ >= healthy_run_) spent_ = 0;
  if (spent_ >= reloads_) return false;
  ++spent_;
  last_load_ = now;
  return true;
}

}  // namespace qlm::shell
