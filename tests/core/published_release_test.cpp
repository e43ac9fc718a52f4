// A release published by qlm-release, fetched over HTTPS from the stand-in and checked end to end.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/build_config.hpp"
#include "core/file_list.hpp"
#include "core/http.hpp"
#include "core/release.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

// Single quotes keep paths with spaces as one shell word in the commands built below.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Every file and folder under the roots, with size and modification time: equal snapshots mean
// nothing was written.
using Snapshot = std::map<std::string, std::tuple<bool, std::uintmax_t, fs::file_time_type>>;
// Keys are path strings, so two snapshots compare equal independently of iteration order.
// Directories record size 0 because only files have a size, and the write time also catches
// rewrites that keep the same size.
Snapshot snapshot(const std::vector<fs::path>& roots) {
  Snapshot s;
  for (const auto& root : roots)
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      bool dir = e.is_directory();
      s[e.path().string()] = {dir, dir ? 0 : e.file_size(), e.last_write_time()};
    }
  return s;
}

// Publishes a casinos release with the real qlm-release tool into root and serves that folder over
// HTTPS. It points the download base, signing key, HOME, XDG folders and working directory at
// temporary folders, so everything() can show that a fetch wrote nothing.
class PublishedRelease : public ::testing::Test {
 protected:
  const fs::path keys = test::test_keys_dir();
  const std::string pointer_path = "/casinos/latest.json";

  void SetUp() override {
    // The address and key overrides, like the trust in the stand-in, exist only in a dev build.
    QLM_SKIP_UNLESS_STANDIN_TRUSTED();
    // env_ owns the overrides; they are undone when the fixture is destroyed, after TearDown.
    env_.emplace_back(std::make_unique<test::ScopedEnv>("QLM_DOWNLOAD_BASE", server.base()));
    env_.emplace_back(std::make_unique<test::ScopedEnv>("QLM_SIGNING_KEY_FILE", (keys / "signing-3072.pub.pem").string()));
    env_.emplace_back(std::make_unique<test::ScopedEnv>("HOME", home.path().string()));
    // XDG folders go under home so that any config, data, cache or state writes land inside the
    // snapshot roots.
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env_.emplace_back(std::make_unique<test::ScopedEnv>(xdg, (home / xdg).string()));
    // TearDown restores the directory only when old_cwd_ was set, so a skip before this point does
    // not change the directory.
    old_cwd_ = fs::current_path();
    fs::current_path(work.path());

    // The file name matches the casinos program; the published list is expected to contain it.
    test::write_file(game / "QuillmarCasinos.exe", "MZ casinos program");
    // 50,000 bytes of 'p', whose size and hash the first test checks.
    test::write_file(game / "packs" / "data.pak", std::string(50'000, 'p'));
    publish("casinos", "1.2.3", "signing-3072.key", root.path());
    server.serve_folder(root.path());
    // Looked up after the overrides are set.
    product = *product_by_key("casinos");
    pointer = test::read_file(root / "casinos" / "latest.json");
    // The list address is read from the published pointer. list_path drops the server base so it
    // can be used with server.count and server.script.
    list_url = nlohmann::json::parse(pointer)["files"]["url"];
    list_path = list_url.substr(server.base().size());
  }

  void TearDown() override {
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
  }

  // Runs the built qlm-release tool and discards its output; a nonzero exit fails the test and
  // prints the command.
  void publish(const std::string& id, const std::string& version, const std::string& key, const fs::path& out) {
    const std::string command = quoted(fs::path(QLM_BINARY_DIR) / "tools" / "release" / "qlm-release") +
                                " publish --key " + quoted(keys / key) + " --product " + id + " --version " +
                                version + " --from " + quoted(game.path()) + " --out " + quoted(out) + " --base " +
                                server.base() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A signature file for `text` made by the openssl tool, independent of the code under test.
  std::string sign(std::string_view text, const std::string& key) {
    // The signature is made by openssl: raw SHA-256 signature, base64 on one line, with a trailing
    // newline added.
    test::write_file(scratch / "doc", text);
    const std::string command = "openssl dgst -sha256 -sign " + quoted(keys / key) + " " + quoted(scratch / "doc") +
                                " | base64 -w0 > " + quoted(scratch / "sig");
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::read_file(scratch / "sig") + "\n";
  }

  // Covers home, the working directory and the served release files.
  Snapshot everything() const { return snapshot({home.path(), work.path(), root.path()}); }

  test::StandinServer server;
  test::TempDir home, work, root, game, scratch;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  fs::path old_cwd_;
  Product product;
  std::string pointer, list_url, list_path;
};

// A verified fetch needs one request each for the pointer, its signature and the list, and leaves
// every snapshot root unchanged.
TEST_F(PublishedRelease, PublishedReleaseArrivesVerified) {
  auto agent = download_agent();
  const Snapshot before = everything();
  auto got = fetch_release_and_files(*agent, product);
  ASSERT_TRUE(got) << core_error_text(got.error()) << " / " << got.error().text;
  const auto& [release, list] = *got;
  EXPECT_EQ(release.version, "1.2.3");
  EXPECT_EQ(release.files_url, list_url);
  EXPECT_EQ(list.version, "1.2.3");
  std::map<std::string, FileEntry> by_name;
  for (const auto& e : list.files) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name["QuillmarCasinos.exe"].sha256, sha256_hex("MZ casinos program"));
  EXPECT_EQ(by_name["packs/data.pak"].size, 50'000u);
  EXPECT_EQ(by_name["packs/data.pak"].sha256, sha256_hex(std::string(50'000, 'p')));
  EXPECT_EQ(server.count(pointer_path), 1u);
  EXPECT_EQ(server.count(pointer_path + ".sig"), 1u);
  EXPECT_EQ(server.count(list_path), 1u);
  EXPECT_EQ(everything(), before);
}

// An older release signed with the same key supplies a signature that does not match the current
// pointer. The first check fails, the fetch waits at least a second, then gets the matching
// signature and accepts 1.2.3.
TEST_F(PublishedRelease, StaleSignatureThenGoodOneAfterOneSecond) {
  test::TempDir older;
  publish("casinos", "1.2.2", "signing-3072.key", older.path());
  server.script(pointer_path + ".sig",
                {Reply::ok(test::read_file(older / "casinos" / "latest.json.sig")), Reply::ok(test::read_file(root / "casinos" / "latest.json.sig"))});
  auto agent = download_agent();
  auto start = std::chrono::steady_clock::now();
  auto got = fetch_release_and_files(*agent, product);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(got->first.version, "1.2.3");
  EXPECT_EQ(server.count(pointer_path), 2u);  // both documents are fetched afresh
  EXPECT_EQ(server.count(pointer_path + ".sig"), 2u);
}

// Each case scripts replies that override the published files, then expects the error kind, the
// text when given, the request counts and an unchanged snapshot.
TEST_F(PublishedRelease, RefusedReleasesWriteNothing) {
  test::TempDir racing_root;
  publish("racing", "1.2.3", "signing-3072.key", racing_root.path());
  const std::string racing_pointer = test::read_file(racing_root / "racing" / "latest.json");
  // ordered_json keeps the key order of the pointer. Only "kind" changes, and the result is signed
  // with the right key at the case below, so only the kind check can refuse it.
  auto client_kind = nlohmann::ordered_json::parse(pointer);
  client_kind["kind"] = "client";
  const std::string client_pointer = client_kind.dump(2) + "\n";
  std::string tampered_list = test::read_file(root.path() / list_path.substr(1));
  // The first "50000" becomes "60000": the length stays the same, so the list size still matches
  // and only the hash check can catch it.
  tampered_list[tampered_list.find("50000")] = '6';  // same length, other content

  struct Case {
    const char* name;
    std::map<std::string, std::vector<Reply>> scripts;
    ErrorKind kind;
    std::string detail;
    std::size_t pointer_requests, list_requests;
  };
  // Two pointer requests mean the signature failed and the pair was fetched again once. One
  // request means the signature passed and the content was refused. Zero list requests mean the
  // refusal came before the list.
  const std::vector<Case> cases = {
      {"signed by another key",
       {{pointer_path + ".sig", {Reply::ok(sign(pointer, "other-3072.key"))}}},
       ErrorKind::BadSignature, "", 2, 0},
      {"no signature at all", {{pointer_path + ".sig", {Reply::status_only(404)}}}, ErrorKind::BadSignature, "", 2, 0},
      {"a pointer for another product",
       {{pointer_path, {Reply::ok(racing_pointer)}},
        {pointer_path + ".sig", {Reply::ok(test::read_file(racing_root / "racing" / "latest.json.sig"))}}},
       ErrorKind::BadList, "this release is for another product", 1, 0},
      {"a pointer for another kind",
       {{pointer_path, {Reply::ok(client_pointer)}},
        {pointer_path + ".sig", {Reply::ok(sign(client_pointer, "signing-3072.key"))}}},
       ErrorKind::BadList, "this release is for something else", 1, 0},
      {"a file list whose hash does not match", {{list_path, {Reply::ok(tampered_list)}}}, ErrorKind::Damaged,
       "the file list", 1, 1},
      {"an oversized file list", {{list_path, {Reply::ok(std::string(file_list_cap + 1, ' '))}}}, ErrorKind::Network,
       list_url + " is larger than it may be", 1, 1},
  };
  auto agent = download_agent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts and the request log are cleared for each case, so the counts belong to that case
    // alone.
    server.clear_scripts();
    server.clear_log();
    for (const auto& [path, replies] : c.scripts) server.script(path, replies);
    const Snapshot before = everything();
    auto got = fetch_release_and_files(*agent, product);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    if (!c.detail.empty()) {
      EXPECT_EQ(got.error().text, c.detail);
    }
    EXPECT_EQ(server.count(pointer_path), c.pointer_requests);
    EXPECT_EQ(server.count(list_path), c.list_requests);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(PublishedRelease, UpdateOnlyWhenNewer) {
  auto agent = download_agent();
  struct Case {
    const char* installed;
    bool update;
  };
  for (const auto& c : std::vector<Case>{{"1.2.3", false}, {"1.2.3.0", false}, {"1.10", false}, {"1.2.2", true}}) {
    SCOPED_TRACE(c.installed);
    server.clear_log();
    auto got = fetch_update_if_newer(*agent, product, c.installed);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->has_value(), c.update);
    EXPECT_EQ(server.count(list_path), c.update ? 1u : 0u);
    if (c.update) {
      EXPECT_EQ((*got)->first.version, "1.2.3");
    }
  }
}

}  // namespace
}  // namespace qlm::core
