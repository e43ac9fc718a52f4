/*
 * Checks the shared limit on JSON nesting depth and the rule that every reader of outside JSON
 * refuses a leading byte-order mark. json_nesting_within is fed bracket runs around the limit,
 * brackets inside strings and escapes. Four readers (release pointer, file list, install record
 * and account answer) each get a valid document as it stands, after leading white space, and after
 * a byte-order mark.
 */
#include <functional>

#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/file_list.hpp"
#include "core/game_folder.hpp"
#include "core/json_depth.hpp"
#include "core/release.hpp"

namespace qlm::core {
namespace {

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    bool within;
  };
  // 128 levels pass and 129 fail, whether the levels are arrays or an object with arrays inside
  // it.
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

// One rule for every document from outside: each is read as it stands, and refused with a byte-order
// mark before it.
TEST(OutsideJson, AByteOrderMarkIsRefusedByEveryReader) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string sha(64, 'a');
  const std::string list = R"({"version":"1.0","files":[{"name":"Game.exe","size":3,"sha256":")" + sha +
                           R"(","zsize":2}])";
  const std::string pointer =
      R"({"version":"1.0","files":{"version":"1.0","url":"https://dl.test/l.json","sha256":")" + sha + R"("}})";
  Product product = make_product("quillmar", "Quillmar", "/latest.json", "Quillmar.exe");
  product.base = "https://dl.test";
  struct Reader {
    const char* what;
    std::function<bool(const std::string&)> accepts;
    std::string document;
  };
  const Reader readers[] = {
      {"release pointer", [&](const std::string& t) { return bool(parse_release(t, product, "windows")); }, pointer},
      {"file list", [](const std::string& t) { return bool(parse_file_list(t)); }, list + "}"},
      {"install record", [](const std::string& t) { return bool(parse_install_record(t)); },
       list + R"(,"product":"quillmar"})"},
      {"account answer", [](const std::string& t) { return bool(read_account_answer(200, t)); },
       R"({"ok":true,"pass":"p"})"},
  };
  // Each reader accepts its document, also after leading white space, and refuses it after the
  // mark.
  for (const auto& r : readers) {
    SCOPED_TRACE(r.what);
    EXPECT_TRUE(r.accepts(r.document));
    EXPECT_TRUE(r.accepts(" \n" + r.document)) << "JSON white space is fine";
    EXPECT_FALSE(r.accepts(bom + r.document));
  }
}

}  // namespace
}  // namespace qlm::core
