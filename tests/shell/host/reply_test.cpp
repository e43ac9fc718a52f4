/*
 * Checks that a Reply and its copies share one answer. The first resolve or reject reaches the
 * callback and any later one is dropped. A Reply destroyed with no answer rejects with a string
 * value.
 */
#include <gtest/gtest.h>

#include "shell/host.hpp"

namespace qlm::shell {
namespace {

TEST(Reply, FirstAnswerCountsAndADroppedReplyRejects) {
  std::vector<std::pair<bool, Json>> answers;
  {
    Reply r([&](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); });
    // The copy answers for both, so r.reject afterwards adds nothing.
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
