#pragma once
// How often a page whose web process ended is loaded again. A burst of ends spends the budget, and the
// window then shows a message instead of loading a page that keeps failing; a page that has run well for
// a while since its last load has the whole budget again, so a crash an hour apart never ends the page.
#include <chrono>

namespace qlm::shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  ReloadBudget(int reloads, Clock::duration healthy_run) : reloads_(reloads), healthy_run_(healthy_run) {}

  // The page's web process ended at `now`: true when the page is to be loaded again (that reload is
  // spent), false when the budget is spent.
  bool take(Clock::time_point now);
  // Reloads spent since the budget was last whole.
  int spent() const { return spent_; }
  int reloads() const { return reloads_; }

 private:
  int reloads_;
  Clock::duration healthy_run_;
  int spent_ = 0;
  Clock::time_point last_load_{};
};

}  // namespace qlm::shell
