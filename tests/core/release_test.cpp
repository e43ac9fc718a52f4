/*
 * Checks parse_release, which turns a release pointer's JSON into a Release for one product and
 * platform, and compare_versions, which orders dotted version strings. Small builders put together
 * pointer documents from a head of top-level fields and a files object. Each table case then
 * differs from a valid pointer in only one place. The refusal table pins both the error kind and
 * the exact text shown to the user, and it also pins the order of the product, flavor and kind
 * checks.
 */
#include "core/release.hpp"

#include <gtest/gtest.h>

namespace qlm::core {
namespace {

// A well-formed digest: 64 lowercase hex characters. The refusals below show that the same length
// in uppercase, or 65 characters, counts as no SHA-256.
const std::string kSha(64, 'b');

Product test_product(std::string id = "racing") {
  Product p = make_product(id, "Quillmar Racing", "/racing/latest.json", "QuillmarRacing.exe");
  p.base = "https://dl.test";
  return p;
}

// Puts the head fields before "files", with a comma only when the head is not empty. For example,
// pointer(kHead, "null") gives {"version":"1.4.6","files":null}.
std::string pointer(const std::string& head, const std::string& files) {
  return "{" + head + (head.empty() ? "" : ",") + R"("files":)" + files + "}";
}
// The extra text goes in as raw JSON straight after the digest, so it has to begin with a comma,
// as in R"(,"size":1234)".
std::string files_obj(const std::string& url = "https://dl.test/lists/x.json", const std::string& sha = kSha,
                      const std::string& extra = "") {
  return R"({"version":"1.4.6","url":")" + url + R"(","sha256":")" + sha + "\"" + extra + "}";
}
const std::string kHead = R"("version":"1.4.6")";

TEST(ReleasePointer, AcceptsMinimalAndFull) {
  auto minimal = parse_release(pointer(kHead, files_obj()), test_product(), "windows");
  ASSERT_TRUE(minimal) << minimal.error().text;
  // A pointer with only the version and files gives empty notes and a size of 0.
  EXPECT_EQ(*minimal, (Release{"1.4.6", "", "https://dl.test/lists/x.json", kSha, 0}));

  // Matching product, flavor and kind fields are accepted, and an unknown member such as "other"
  // is ignored.
  auto full =
      parse_release(pointer(R"("product":"racing","flavor":"windows","kind":"game","notes":"Fixes.",)" +
                                kHead + R"(,"other":{"x":1})",
                            files_obj("https://dl.test/lists/x.json", kSha, R"(,"size":1234)")),
                    test_product(), "windows");
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(*full, (Release{"1.4.6", "Fixes.", "https://dl.test/lists/x.json", kSha, 1234}));

  // Kind "client" passes here because the product id is "client"; the refusal table shows the same
  // kind refused for "racing".
  auto client =
      parse_release(pointer(R"("kind":"client",)" + kHead, files_obj()), test_product("client"), "windows");
  EXPECT_TRUE(client);
}

// Notes that are not a string read as empty, and a size that is a fraction, negative, a string or
// written with an exponent (1e3) reads as 0. In every such case the pointer is still accepted.
TEST(ReleasePointer, LenientFields) {
  struct Case {
    std::string doc;
    std::string notes;
    std::uint64_t size;
  } cases[] = {
      {pointer(R"("notes":7,)" + kHead, files_obj("https://dl.test/l.json", kSha, R"(,"size":1.5)")), "", 0},
      {pointer(R"("notes":null,)" + kHead, files_obj("https://dl.test/l.json", kSha, R"(,"size":-3)")), "",
       0},
      {pointer(R"("notes":"n",)" + kHead, files_obj("https://dl.test/l.json", kSha, R"(,"size":"12")")), "n",
       0},
      {pointer(kHead, files_obj("https://dl.test/l.json", kSha, R"(,"size":1e3)")), "", 0},
  };
  for (const auto& c : cases) {
    const auto r = parse_release(c.doc, test_product(), "windows");
    ASSERT_TRUE(r) << c.doc;
    EXPECT_EQ(r->notes, c.notes);
    EXPECT_EQ(r->files_size, c.size);
  }
}

// An empty detail checks only the error kind. "not json" gets the parser's own message, whatever
// its wording is.
TEST(ReleasePointer, Refusals) {
  const std::string no_whole = "Version 1.4.6 has no whole-file list for this platform yet.";
  struct Case {
    std::string doc;
    ErrorKind kind;
    std::string detail;  // empty: the parser's own message
  } cases[] = {
      {"not json", ErrorKind::BadList, ""},
      {"[1]", ErrorKind::BadList, "no version"},
      {pointer(R"("product":"quillmar",)" + kHead, files_obj()), ErrorKind::BadList,
       "this release is for another product"},
      {pointer(R"("product":7,)" + kHead, files_obj()), ErrorKind::BadList,
       "this release is for another product"},
      {pointer(R"("product":null,)" + kHead, files_obj()), ErrorKind::BadList,
       "this release is for another product"},
      {pointer(R"("flavor":"linux",)" + kHead, files_obj()), ErrorKind::BadList,
       "this release is for another platform"},
      {pointer(R"("kind":"client",)" + kHead, files_obj()), ErrorKind::BadList,
       "this release is for something else"},
      // product is checked before flavor, flavor before kind
      {pointer(R"("kind":"x","flavor":"x","product":"x",)" + kHead, files_obj()), ErrorKind::BadList,
       "this release is for another product"},
      {pointer(R"("version":"v1.4.6")", files_obj()), ErrorKind::BadList, "no version"},
      {pointer(R"("version":"")", files_obj()), ErrorKind::BadList, "no version"},
      {pointer(R"("version":")" + std::string(33, '1') + "\"", files_obj()), ErrorKind::BadList,
       "no version"},
      {pointer(R"("version":146)", files_obj()), ErrorKind::BadList, "no version"},
      {"{" + kHead + "}", ErrorKind::NoWholeFileList, no_whole},
      {pointer(kHead, "null"), ErrorKind::NoWholeFileList, no_whole},
      {pointer(kHead, "[]"), ErrorKind::NoWholeFileList, no_whole},
      {pointer(kHead, R"({"version":"1.4.7","url":"https://dl.test/l.json","sha256":")" + kSha + "\"}"),
       ErrorKind::BadList, "the file list is for another version"},
      {pointer(kHead, R"({"url":"https://dl.test/l.json","sha256":")" + kSha + "\"}"), ErrorKind::BadList,
       "the file list is for another version"},
      {pointer(kHead, files_obj("https://other.test/l.json")), ErrorKind::BadList,
       "the file list isn't on our download server"},
      {pointer(kHead, files_obj("https://dl.test")), ErrorKind::BadList,
       "the file list isn't on our download server"},
      {pointer(kHead, files_obj("https://dl.test.evil/l.json")), ErrorKind::BadList,
       "the file list isn't on our download server"},
      {pointer(kHead, files_obj("https://dl.test/l.json?x=1")), ErrorKind::BadList,
       "the file list isn't on our download server"},
      {pointer(kHead, files_obj("https://dl.test/l.json#x")), ErrorKind::BadList,
       "the file list isn't on our download server"},
      {pointer(kHead, files_obj("https://dl.test/a/../l.json")), ErrorKind::BadList,
       "the file list isn't on our download server"},
      {pointer(kHead, files_obj("https://dl.test/l.json", std::string(64, 'B'))), ErrorKind::BadList,
       "the file list has no SHA-256"},
      {pointer(kHead, files_obj("https://dl.test/l.json", kSha + "0")), ErrorKind::BadList,
       "the file list has no SHA-256"},
      {pointer(kHead, R"({"version":"1.4.6","url":"https://dl.test/l.json"})"), ErrorKind::BadList,
       "the file list has no SHA-256"},
  };
  // Each case must fail with the listed kind. A missing, null or array "files" is NoWholeFileList
  // rather than BadList, so the caller can tell "not published yet" apart from "broken".
  for (const auto& c : cases) {
    const auto r = parse_release(c.doc, test_product(), "windows");
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().kind, c.kind) << c.doc;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.error().text, c.detail) << c.doc;
    }
  }
}

// Versions are split at dots and compared part by part as unsigned numbers, with missing parts
// counting as 0. The table shows that a trailing non-numeric part, an empty part, leading zeros,
// surrounding spaces and one leading '+' change nothing. A negative value, a doubled '+' or a
// value past 2^64-1 counts as 0.
TEST(CompareVersions, PartByPartAsNumbers) {
  using std::strong_ordering;
  struct Case {
    const char *a, *b;
    strong_ordering order;
  } cases[] = {
      {"1.10", "1.9", strong_ordering::greater},
      {"1.4", "1.4.0", strong_ordering::equal},
      {"1.4", "1.4.x", strong_ordering::equal},
      {"1.4.1", "1.4", strong_ordering::greater},
      {" 1.2 ", "1.2", strong_ordering::equal},
      {"+1.2", "1.2", strong_ordering::equal},
      {"1..2", "1.0.2", strong_ordering::equal},
      {"", "0", strong_ordering::equal},
      {"0.9", "1", strong_ordering::less},
      {"01.2", "1.2", strong_ordering::equal},
      {"18446744073709551615", "18446744073709551614", strong_ordering::greater},
      {"18446744073709551616", "0", strong_ordering::equal},  // overflow counts as 0
      {"-1", "0", strong_ordering::equal},
      {"++1", "0", strong_ordering::equal},
      {"2.0.0.1", "2", strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The reverse order has to be the mirror image. For example, greater <=> 0 is greater, and 0
    // <=> greater is less, which is what compare_versions(b, a) must return.
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> (compare_versions(c.a, c.b) <=> 0)) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace qlm::core
