/*
 * Drives the release fetch against a scripted HTTPS server, using a product whose base is the
 * server and whose only key is the test signing key. Each test scripts replies for the pointer,
 * its signature and the file list, then checks fetch_release, fetch_release_and_files,
 * release_available and fetch_update_if_newer, including error kinds, texts and request counts.
 * The pointer names the list by address, hash and an optional size, so the list checks are
 * exercised by serving bytes that differ from what the pointer describes.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "core/build_config.hpp"

#include "core/file_list.hpp"
#include "core/http.hpp"
#include "core/release.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/standin_server.hpp"

namespace qlm::core {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// 64 characters, the length of a SHA-256 hex digest; the file entries are never compared with real
// files here.
const std::string kSha(64, 'c');

// Two entries, the program first; the program name can be varied for the case test.
std::string list_doc(const std::string& version, const std::string& program = "Quillmar.exe") {
  return R"({"version":")" + version + R"(","files":[{"name":")" + program + R"(","size":1,"sha256":")" +
         kSha + R"(","zsize":1},{"name":"packs/a.pck","size":2,"sha256":")" + kSha + R"(","zsize":2}]})";
}

class ReleaseFetch : public ::testing::Test {
 protected:
  // The stand-in's certificate comes from the test CA, which only a dev build trusts.
  void SetUp() override {
    if constexpr (!build::dev) GTEST_SKIP() << "the test CA is trusted only in a dev build";
  }
  test::StandinServer server;
  std::unique_ptr<Agent> agent = download_agent();
  // Members are initialised in declaration order, so server exists before this lambda reads its
  // base.
  Product product = [this] {
    Product p = make_product("quillmar", "Quillmar", "/latest.json", "Quillmar.exe");
    p.base = server.base();
    p.signing_keys = {test::public_key_pem("signing-3072")};
    return p;
  }();

  // The hash and size come from `list`, and list_version lets the pointer claim a version other
  // than the list's own. Without with_size the "size" field is left out.
  std::string pointer_for(const std::string& version, const std::string& list, bool with_size = true,
                          const std::string& list_version = "") {
    return R"({"version":")" + version + R"(","notes":"n","files":{"version":")" +
           (list_version.empty() ? version : list_version) + R"(","url":")" + server.base() +
           R"(/lists/l.json","sha256":")" + sha256_hex(list) + "\"" +
           (with_size ? R"(,"size":)" + std::to_string(list.size()) : std::string()) + "}}";
  }
  // Serves a signed pointer naming `list` and the list itself (`served` when the server sends other bytes).
  void serve(const std::string& pointer, const std::string& served_list) {
    server.script("/latest.json", {Reply::ok(pointer)});
    // The signature is base64 of the pointer's signature followed by a newline.
    server.script("/latest.json.sig", {Reply::ok(test::sign_base64("signing-3072", pointer) + "\n")});
    server.script("/lists/l.json", {Reply::ok(served_list)});
  }
};

TEST_F(ReleaseFetch, ReleaseAndFiles) {
  const auto list = list_doc("1.4.6");
  serve(pointer_for("1.4.6", list), list);
  const auto got = fetch_release_and_files(*agent, product);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->first.version, "1.4.6");
  EXPECT_EQ(got->first.notes, "n");
  EXPECT_EQ(got->second.files.size(), 2u);
  // After a good fetch, release_available reports Released.
  EXPECT_EQ(release_available(*agent, product), ReleaseCheck::Released);
}

// A 404 pointer means NotReleased, with the product name as text. A pointer without files is
// NoWholeFileList, yet counts as not released. A server error and an unreadable or unsigned
// pointer leave availability Unknown.
TEST_F(ReleaseFetch, PointerRefusals) {
  const std::string good_list = list_doc("1.4.6");
  const std::string no_files = R"({"version":"1.4.6"})";
  struct Case {
    const char* what;
    std::vector<Reply> pointer;
    bool sign;  // serve the right signature of the first pointer reply's body
    ErrorKind kind;
    std::string detail;
    ReleaseCheck check;
  } cases[] = {
      {"missing",
       {Reply::status_only(404)},
       true,
       ErrorKind::NotReleased,
       "Quillmar",
       ReleaseCheck::NotReleased},
      {"no whole list",
       {Reply::ok(no_files)},
       true,
       ErrorKind::NoWholeFileList,
       "Version 1.4.6 has no whole-file list for this platform yet.",
       ReleaseCheck::NotReleased},
      {"server error", {Reply::status_only(500)}, true, ErrorKind::Network, "", ReleaseCheck::Unknown},
      {"not text",
       {Reply::ok("{\"version\":\"1\xff\"}")},
       true,
       ErrorKind::BadList,
       "not text",
       ReleaseCheck::Unknown},
      {"unsigned",
       {Reply::ok(pointer_for("1.4.6", good_list))},
       false,
       ErrorKind::BadSignature,
       "",
       ReleaseCheck::Unknown},
  };
  for (const auto& c : cases) {
    server.clear_scripts();
    server.script("/latest.json", c.pointer);
    if (c.sign) {
      server.script("/latest.json.sig",
                    {Reply::ok(test::sign_base64("signing-3072", c.pointer.front().body))});
    } else {
      server.script("/latest.json.sig", {Reply::status_only(404)});
    }
    const auto got = fetch_release(*agent, product);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    if (!c.detail.empty()) {
      EXPECT_EQ(got.error().text, c.detail) << c.what;
    }
    EXPECT_EQ(release_available(*agent, product), c.check) << c.what;
  }
}

// A missing signature is retried once after at least a second, fetching both documents again,
// before the fetch gives BadSignature.
TEST_F(ReleaseFetch, SignatureMissingTwiceIsBadSignatureAfterOneSecond) {
  server.script("/latest.json", {Reply::ok(pointer_for("1.4.6", list_doc("1.4.6")))});
  server.script("/latest.json.sig", {Reply::status_only(404)});
  const auto start = std::chrono::steady_clock::now();
  const auto got = fetch_release(*agent, product);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::BadSignature);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(server.count("/latest.json"), 2u);
  EXPECT_EQ(server.count("/latest.json.sig"), 2u);
}

TEST_F(ReleaseFetch, StaleSignatureThenFreshPairIsAccepted) {
  const auto old_pointer = pointer_for("1.4.5", list_doc("1.4.5"));
  const auto list = list_doc("1.4.6");
  const auto new_pointer = pointer_for("1.4.6", list);
  // The first fetch sees the new pointer with the old signature (mid-publish); the second the new pair.
  server.script("/latest.json", {Reply::ok(new_pointer)});
  server.script("/latest.json.sig", {Reply::ok(test::sign_base64("signing-3072", old_pointer)),
                                     Reply::ok(test::sign_base64("signing-3072", new_pointer))});
  const auto got = fetch_release(*agent, product);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->version, "1.4.6");
  // The pointer is fetched twice: once with the stale signature and once with the matching pair.
  EXPECT_EQ(server.count("/latest.json"), 2u);
}

TEST_F(ReleaseFetch, FileListRefusals) {
  const auto list = list_doc("1.4.6");
  // The bytes differ from `list`, and with no size in the pointer only the hash can reject them.
  const auto other = list_doc("1.4.6", "packs/b.pck").substr(0, list.size());
  struct Case {
    const char* what;
    std::string pointer;
    Reply served;
    ErrorKind kind;
    std::string detail;  // empty: not checked
  } cases[] = {
      {"one byte longer", pointer_for("1.4.6", list), Reply::ok(list + " "), ErrorKind::Damaged,
       "the file list"},
      {"other bytes, no size", pointer_for("1.4.6", list, false), Reply::ok(other), ErrorKind::Damaged,
       "the file list"},
      {"other version", pointer_for("1.4.6", list_doc("1.4.7"), true, "1.4.6"), Reply::ok(list_doc("1.4.7")),
       ErrorKind::BadList, "the file list is for another version"},
      {"program in other case", pointer_for("1.4.6", list_doc("1.4.6", "quillmar.exe")),
       Reply::ok(list_doc("1.4.6", "quillmar.exe")), ErrorKind::BadList, "the file list has no Quillmar.exe"},
      {"not a list", pointer_for("1.4.6", "[]"), Reply::ok("[]"), ErrorKind::BadList,
       "the file list has no version"},
      {"gone", pointer_for("1.4.6", list), Reply::status_only(404), ErrorKind::NotFound, ""},
  };
  for (const auto& c : cases) {
    server.clear_scripts();
    // The empty list served here is replaced at once by the case's own reply.
    serve(c.pointer, "");
    server.script("/lists/l.json", {c.served});
    const auto got = fetch_release_and_files(*agent, product);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    if (!c.detail.empty()) {
      EXPECT_EQ(got.error().text, c.detail) << c.what;
    }
  }
  // Without a size in the pointer, a list of the right bytes passes on its hash alone.
  server.clear_scripts();
  serve(pointer_for("1.4.6", list, false), list);
  EXPECT_TRUE(fetch_release_and_files(*agent, product));
}

TEST_F(ReleaseFetch, UpdateOnlyWhenNewer) {
  const auto list = list_doc("1.10");
  serve(pointer_for("1.10", list), list);
  // "1.10" is equal, "1.10.0" is equal with a trailing zero and "2" is newer, so none of them
  // updates. "1.9" is older because 9 < 10, and the update returns both the release and its list.
  for (const char* installed : {"1.10", "1.10.0", "2"}) {
    const auto got = fetch_update_if_newer(*agent, product, installed);
    ASSERT_TRUE(got) << installed;
    EXPECT_FALSE(*got) << installed;
  }
  EXPECT_EQ(server.count("/lists/l.json"), 0u) << "the list is not fetched when there is nothing newer";
  const auto got = fetch_update_if_newer(*agent, product, "1.9");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->first.version, "1.10");
  EXPECT_EQ((*got)->second.version, "1.10");
}

}  // namespace
}  // namespace qlm::core
