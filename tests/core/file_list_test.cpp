/*
 * Tests the file-list parser and its helpers: safe entry names, renaming the uninstaller at
 * install time, reading and writing the list's JSON, and SHA-256 and hex output. A FileList holds
 * a version and entries made of name, SHA-256, size and download size. The tests build lists with
 * entry() and list_of() around a fixed, well-formed hash. Refusals are checked by error kind and,
 * where a case gives one, by exact text, which names the offending entry.
 */
#include "core/file_list.hpp"

#include <gtest/gtest.h>

namespace qlm::core {
namespace {

// Sixty-four lowercase hex digits, the form the parser accepts, so an entry fails only on the
// field a case changes.
const std::string kSha(64, 'a');

// Builds one entry object with size 1 and zsize 2; rest is spliced in before the closing brace to
// add keys.
std::string entry(const std::string& name, const std::string& rest = "") {
  return R"({"name":")" + name + R"(","sha256":")" + kSha + R"(","size":1,"zsize":2)" + rest + "}";
}
std::string list_of(const std::string& files) { return R"({"version":"1.4.6","files":[)" + files + "]}"; }

// Names are accepted at top level or one level under lowercase packs/. The tests refuse deeper
// nesting, a capitalised Packs, empty or dot segments, a double dot, a leading dot, a trailing dot
// or space, a leading space, reserved punctuation and control characters.
TEST(SafeNames, EntryNameRules) {
  for (const char* name : {"packs/a_01.pck", "Quillmar.exe", "Uninstall.new.exe", "a.b", "x",
                           "Stra\xc3\x9f"
                           "e.pck",
                           "a b.pck"}) {
    EXPECT_TRUE(is_safe_entry_name(name)) << name;
  }
  for (const char* name : {"",
                           "packs/",
                           "packs/sub/x",
                           "Packs/x",
                           "../x",
                           "..",
                           "a..b",
                           "C:x",
                           ".hidden",
                           "packs/.hidden",
                           "a.",
                           "a ",
                           " a",
                           "a|b",
                           "a\\b",
                           "/abs",
                           "a\"b",
                           "a*b",
                           "a<b",
                           "a>b",
                           "a?b",
                           "a\tb",
                           "a\x7f"
                           "b",
                           "a\xc2\x80"
                           "b",
                           "a\xc2\x9f"
                           "b",
                           "packs/packs/x"}) {
    EXPECT_FALSE(is_safe_entry_name(name)) << name;
  }
  // Built with an explicit length, because a plain literal would end at the NUL.
  EXPECT_FALSE(is_safe_entry_name(std::string("a\0b", 3)));
  EXPECT_TRUE(has_forbidden_char("\xc2\x85"));
  EXPECT_FALSE(
      has_forbidden_char("\xc2\xa0"
                         "caf\xc3\xa9"));  // no-break space and accents are fine
}

// Only the exact-case, top-level Uninstall.new.exe is renamed to Uninstall.exe. A lowercase
// spelling, or the same name under packs/, is installed as listed.
TEST(FileList, InstallName) {
  EXPECT_EQ(install_name({"Uninstall.new.exe", kSha, 1, 1}), "Uninstall.exe");
  EXPECT_EQ(install_name({"uninstall.new.exe", kSha, 1, 1}), "uninstall.new.exe");
  EXPECT_EQ(install_name({"packs/Uninstall.new.exe", kSha, 1, 1}), "packs/Uninstall.new.exe");
}

// Unknown keys such as extra are ignored, keys may come in any order, size may reach UINT64_MAX
// and zsize may be 0. Writing emits name, size, sha256 and zsize in that order, and parsing that
// output gives back the same list.
TEST(FileList, ParsesAndRoundTrips) {
  const auto parsed = parse_file_list(list_of(entry("Quillmar.exe", R"(,"extra":[1])") + "," +
                                              R"({"zsize":0,"size":18446744073709551615,"sha256":")" + kSha +
                                              R"(","name":"packs/a.pck"})"));
  ASSERT_TRUE(parsed) << parsed.error().text;
  const FileList expected{"1.4.6",
                          {{"Quillmar.exe", kSha, 1, 2}, {"packs/a.pck", kSha, 18446744073709551615ull, 0}}};
  EXPECT_EQ(*parsed, expected);
  const auto json = file_list_to_json(expected);
  EXPECT_EQ(json.dump(), R"({"version":"1.4.6","files":[{"name":"Quillmar.exe","size":1,"sha256":")" + kSha +
                             R"(","zsize":2},{"name":"packs/a.pck","size":18446744073709551615,"sha256":")" +
                             kSha + R"(","zsize":0}]})");
  EXPECT_EQ(parse_file_list(json.dump()), parsed);
}

// version must be a non-empty string of the accepted form (v1 and a 33-digit string are refused),
// and files must be a non-empty array. A non-object entry or a non-string name is an UnsafeName; a
// bad hash, size or download size is a BadList error that names the entry.
TEST(FileList, Refusals) {
  struct Case {
    std::string document;
    ErrorKind kind;
    std::string detail;  // empty: any parser message
  } cases[] = {
      {"{", ErrorKind::BadList, ""},
      {"[]", ErrorKind::BadList, "the file list has no version"},
      {R"({"version":"v1","files":[]})", ErrorKind::BadList, "the file list has no version"},
      {R"({"version":"","files":[]})", ErrorKind::BadList, "the file list has no version"},
      {R"({"version":1,"files":[]})", ErrorKind::BadList, "the file list has no version"},
      {R"({"version":")" + std::string(33, '1') + R"(","files":[]})", ErrorKind::BadList,
       "the file list has no version"},
      {R"({"version":"1"})", ErrorKind::BadList, "the file list has no files"},
      {R"({"version":"1","files":{}})", ErrorKind::BadList, "the file list has no files"},
      {R"({"version":"1","files":[]})", ErrorKind::BadList, "the file list is empty"},
      {list_of(R"("Quillmar.exe")"), ErrorKind::UnsafeName, ""},
      {list_of(R"({"name":7})"), ErrorKind::UnsafeName, ""},
      {list_of(entry("ok.exe") + "," + entry("../evil.dll")), ErrorKind::UnsafeName, "../evil.dll"},
      {list_of(entry("Uninstall.new.exe") + "," + entry("uninstall.exe")), ErrorKind::BadList,
       "uninstall.exe is listed twice"},
      {list_of(entry("A.pck") + "," + entry("a.pck")), ErrorKind::BadList, "a.pck is listed twice"},
      {list_of(entry("packs/\xe1\xba\x9e.pck") + "," + entry("packs/\xc3\x9f.pck")), ErrorKind::BadList,
       "packs/\xc3\x9f.pck is listed twice"},
      {list_of(R"({"name":"a","sha256":")" + std::string(64, 'A') + R"(","size":1,"zsize":1})"),
       ErrorKind::BadList, "a has no size or SHA-256"},
      {list_of(R"({"name":"a","sha256":")" + std::string(63, 'a') + R"(","size":1,"zsize":1})"),
       ErrorKind::BadList, "a has no size or SHA-256"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":-1,"zsize":1})"), ErrorKind::BadList,
       "a has no size or SHA-256"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":1.0,"zsize":1})"), ErrorKind::BadList,
       "a has no size or SHA-256"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":"1","zsize":1})"), ErrorKind::BadList,
       "a has no size or SHA-256"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":18446744073709551616,"zsize":1})"),
       ErrorKind::BadList, "a has no size or SHA-256"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":1})"), ErrorKind::BadList,
       "a has no download size"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":1,"zsize":1.5})"), ErrorKind::BadList,
       "a has no download size"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":1,"zsize":1e3})"), ErrorKind::BadList,
       "a has no download size"},
      {list_of(R"({"name":"a","sha256":")" + kSha + R"(","size":1,"zsize":-0})"), ErrorKind::BadList,
       "a has no download size"},
  };
  // Duplicates are found after install renaming and without regard to case, including beyond
  // ASCII, and the later name is the one reported. For example, Uninstall.new.exe installs as
  // Uninstall.exe and clashes with uninstall.exe. Sizes must be plain non-negative integers that
  // fit 64 bits, so 1.0, a string, -1 and 2^64 are refused; zsize also rejects 1.5, 1e3 and -0.
  for (const auto& c : cases) {
    const auto parsed = parse_file_list(c.document);
    ASSERT_FALSE(parsed) << c.document;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.document;
    if (!c.detail.empty()) {
      EXPECT_EQ(parsed.error().text, c.detail) << c.document;
    }
  }
  // The unsafe name is carried as listed, empty when the element had none.
  EXPECT_EQ(parse_file_list(list_of(R"("Quillmar.exe")")).error().text, "");
}

// Nesting 100,000 levels deep must give an error result instead of ending the process.
TEST(FileList, DeeplyNestedDocumentIsRefusedWithoutCrashing) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_FALSE(parse_file_list(deep));
}

// Expected digests for the empty input and for abc. hex_lower writes each byte as two lowercase
// digits and keeps leading zeros, so 0x00 gives 00 and 0x0f gives 0f.
TEST(FileList, Sha256AndHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

}  // namespace
}  // namespace qlm::core
