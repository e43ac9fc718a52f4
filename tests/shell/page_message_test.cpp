#include "shell/page_message.hpp"

#include <gtest/gtest.h>

namespace qlm::shell {
namespace {

// What the page's JSON.stringify writes for a typed handle holding half of a surrogate pair.
TEST(PageMessage, ALoneSurrogateReadsAsTheReplacementCharacter) {
  struct Case {
    const char* text;
    const char* handle;  // the argument as the command sees it, UTF-8
  } cases[] = {
      {R"({"c":"friends","a":{"handle":"ab\ud800"}})", "ab\xEF\xBF\xBD"},
      {R"({"c":"friends","a":{"handle":"\udc00x"}})", "\xEF\xBF\xBDx"},
      {R"({"c":"friends","a":{"handle":"\ud800\ud800\udc00"}})", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"({"c":"friends","a":{"handle":"\\ud800\ud83d"}})", "\\ud800\xEF\xBF\xBD"},
      {R"({"c":"friends","a":{"handle":"\u00e9\ud83d\ude00"}})", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = parse_page_message(c.text);
    ASSERT_TRUE(message.is_object());
    EXPECT_EQ(message["c"], "friends");
    EXPECT_EQ(message["a"]["handle"], c.handle);
  }
}

TEST(PageMessage, TextThatIsNotJsonStaysUnreadable) {
  for (const char* text : {"", "{", R"({"a":"\ud800)", "\\", R"({"a":"\u12"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_page_message(text).is_discarded());
  }
}

}  // namespace
}  // namespace qlm::shell
