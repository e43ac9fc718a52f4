/*
 * Checks ReloadBudget::take, which tells whether a page that ended may be reloaded. With a budget
 * of 3 and a one-minute window, three quick ends reload and the fourth does not. The budget comes
 * back once the page has run a full minute since the last reload.
 */
#include "shell/reload_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlm::test {
namespace {

using std::chrono::seconds;

TEST(ReloadBudget, ABurstOfEndsSpendsItAndAPageThatRanWellForAMinuteHasItBack) {
  struct End {
    seconds at;  // since the first load
    bool reload;
  };
  struct Case {
    const char* name;
    std::vector<End> ends;
  };
  // Worked example: reloads at 5, 6 and 7 s spend the budget. At 67 s, 60 s have passed since the
  // last reload, so it is back. At 66 s only 59 s have passed, so the end is refused.
  const Case cases[] = {
      {"a burst", {{seconds(5), true}, {seconds(6), true}, {seconds(7), true}, {seconds(8), false}}},
      {"a minute after the last reload",
       {{seconds(5), true}, {seconds(6), true}, {seconds(7), true}, {seconds(67), true}, {seconds(68), true},
        {seconds(69), true}, {seconds(70), false}}},
      {"a second short of it", {{seconds(5), true}, {seconds(6), true}, {seconds(7), true}, {seconds(66), false}}},
      // Each load ran less than a minute: the run counts from the last reload, not from the first.
      {"ends just under a minute apart",
       {{seconds(5), true}, {seconds(64), true}, {seconds(123), true}, {seconds(182), false}}},
      {"ends an hour apart",
       {{seconds(3600), true}, {seconds(7200), true}, {seconds(10800), true}, {seconds(14400), true},
        {seconds(18000), true}}},
  };
  const auto start = shell::ReloadBudget::Clock::now();
  for (const auto& c : cases) {
    // A fresh budget per case, so no case inherits reloads spent by another.
    shell::ReloadBudget budget(3, std::chrono::minutes(1));
    for (const auto& end : c.ends) {
      SCOPED_TRACE(std::string(c.name) + ": the end at " + std::to_string(end.at.count()) + " s");
      // Times are passed as start plus an offset, so the test needs no sleeping.
      EXPECT_EQ(budget.take(start + end.at), end.reload);
    }
  }
}

}  // namespace
}  // namespace qlm::test
