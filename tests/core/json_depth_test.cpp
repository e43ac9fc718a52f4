#include <gtest/gtest.h>

#include "core/json_depth.hpp"

namespace qlm::core {
namespace {

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {nested(128), true},
      {nested(129), false},
      {"{\"a\":" + nested(127) + "}", true},
      {"{\"a\":" + nested(128) + "}", false},
      {"[\"" + std::string(500, '[') + "\"]", true},
      {"[\"\\\"" + std::string(500, '{') + "\"]", true},   // an escaped quote does not end the string
      {"[\"\\\\\"" + std::string(500, '[') + "]", false},  // an escaped backslash does
      {std::string(129, '['), false},                      // unclosed counts too
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text), c.within) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace qlm::core
