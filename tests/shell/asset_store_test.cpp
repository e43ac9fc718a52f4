/*
 * Tests the packed page assets. AssetStore lookups are checked against the fixture directory that
 * is packed at build time. Brotli decoding is run on good and damaged streams, and content types
 * are checked by extension. The CSP script hashes that asset_pack computes, and that
 * build_app_context joins into a Content-Security-Policy, are checked too. Lookups give no value
 * for unknown keys and for streams that fail to decode; script hashes ignore CRLF versus LF but no
 * other byte.
 */
#include "shell/asset_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/app_context.hpp"
#include "tools/asset_pack/pack.hpp"

// Packed by the build from tests/shell/fixture_page with the real asset_pack.
qlm::shell::AssetTable qlm_fixture_assets();

namespace qlm::shell {
namespace {
namespace fs = std::filesystem;
// QLM_SOURCE_DIR comes from the build, so the fixture is read from the source tree whatever the
// working directory.
const fs::path kFixture = fs::path(QLM_SOURCE_DIR) / "tests/shell/fixture_page";

// Binary mode keeps CR bytes, so the comparison with the packed bytes is exact, even for the CRLF
// fixture.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hash sources worked out with `openssl dgst -sha256 -binary | base64` over the LF text.
constexpr std::string_view kLfHash = "'sha256-kPOJwZ4BHeP0KTf2K748MEi5w4XxIykC/e8d/s2lOwE='";
constexpr std::string_view kCrlfHash = "'sha256-0GXJcR7zzKq6LvbeURRkiIG+H5zETIyOl+Bja/y79rQ='";
constexpr std::string_view kInlineHash = "'sha256-fyoFIuhHbxPnDkt80oY6VkZ+KzhXiXlo1mBKEtnhf54='";

TEST(AssetStore, EveryKeyRoundTripsToItsSource) {
  AssetStore store(qlm_fixture_assets());
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    auto rel = e.path().lexically_relative(kFixture).generic_string();
    // Directories are skipped, and so is any path whose first component starts with '.', since
    // those are not packed.
    if (!e.is_regular_file() || rel.starts_with('.')) continue;
    ++files;
    // Keys are "/" followed by the forward-slash relative path, e.g. "/js/a.js".
    auto got = store.get("/" + rel);
    ASSERT_TRUE(got) << rel;
    EXPECT_EQ(*got, read(e.path())) << rel;
  }
  EXPECT_EQ(store.entries().size(), files);  // hidden files are not packed
  EXPECT_FALSE(store.get("/.gitattributes"));
}

TEST(AssetStore, KeysMatchExactly) {
  AssetStore store(qlm_fixture_assets());
  // Keys are compared byte for byte: a missing leading slash, another case, a trailing slash or a
  // doubled slash all miss.
  for (std::string_view key : {"", "/", "index.html", "/INDEX.html", "/index.html/", "//index.html", "/missing.js"}) {
    EXPECT_FALSE(store.get(key)) << key;
  }
  EXPECT_TRUE(store.get("/index.html"));
}

TEST(AssetStore, StreamThatWillNotDecodeGivesNothing) {
  const std::string good = asset_pack::brotli_compress("some text that is long enough to matter, some text");
  // Two bytes short of a complete stream.
  const std::string truncated = good.substr(0, good.size() - 2);
  // One extra byte after a complete stream.
  const std::string trailing = good + "x";
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  const AssetEntry entries[] = {{"/good", good}, {"/truncated", truncated}, {"/trailing", trailing},
                                {"/garbage", garbage}, {"/empty", ""}};
  // The table is built from the entries alone, with its other two members left empty.
  AssetStore store({entries, {}, {}});
  EXPECT_EQ(store.get("/good"), "some text that is long enough to matter, some text");
  // Each damaged or empty stream gives no value rather than partial text.
  for (std::string_view key : {"/truncated", "/trailing", "/garbage", "/empty"}) EXPECT_FALSE(store.get(key)) << key;
}

TEST(AssetStore, LargeFilesRoundTrip) {
  // A fixed seed keeps the text and the noise the same on every run.
  std::mt19937 rng(3);
  std::string text;
  while (text.size() < 600000) text += "line " + std::to_string(rng() % 5000) + " of a long file\n";
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  for (const std::string* s : {&text, &noise}) {
    auto stored = asset_pack::brotli_compress(*s);
    // Both the compressible text and the random bytes must decode back to exactly what went in.
    EXPECT_EQ(brotli_decode(stored), *s);
  }
  // Incompressible bytes are kept as stored meta-blocks, a few bytes over the file.
  EXPECT_LE(asset_pack::brotli_compress(noise).size(), noise.size() + 16);
}

TEST(AssetStore, ContentTypeByExtension) {
  struct Case {
    std::string_view key, type;
  } cases[] = {
      {"/index.html", "text/html"}, {"/main.js", "text/javascript"}, {"/style.css", "text/css"},
      {"/img/gear.svg", "image/svg+xml"}, {"/img/racing.webp", "image/webp"}, {"/fonts/a.ttf", "font/ttf"},
      {"/fonts/OFL.txt", "text/plain"}, {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"}, {"/x.HTML", "application/octet-stream"},
  };
  // Only the final path segment's lowercase extension counts: "/dir.js/file" and "/x.HTML" fall
  // back to application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key), c.type) << c.key;
}

TEST(AssetStore, ScriptHashesFollowTheLoadOrderAndThePageListFollows) {
  AssetStore store(qlm_fixture_assets());
  // index.html loads lf.js, then crlf.js, then a remote script that is not hashed.
  auto hashes = store.csp_hashes("/index.html");
  // The remote script adds no hash, so the two fixture files plus kInlineHash make three.
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0], kLfHash);
  EXPECT_EQ(hashes[1], kCrlfHash);
  EXPECT_EQ(hashes[2], kInlineHash);
  EXPECT_EQ(store.csp_hashes("/other.html").size(), 2u);  // the script list alone
}

TEST(AssetStore, PolicyHasItsDirectivesInOrder) {
  auto context = build_app_context(std::make_shared<AssetStore>(qlm_fixture_assets()));
  // The script-src list is 'self' followed by the hashes, one space apart, in the order csp_hashes
  // gives them.
  EXPECT_EQ(context.csp_for("/index.html"),
            "default-src 'self'; connect-src 'none'; img-src 'self'; style-src 'self'; font-src 'self'; "
            "script-src 'self' " + std::string(kLfHash) + " " + std::string(kCrlfHash) + " " +
                std::string(kInlineHash));
  // "'sha256-" is 8 characters, the base64 of a 32-byte digest is 44 and the closing quote is 1,
  // so 53 in all.
  EXPECT_EQ(kLfHash.size(), 53u);
}

TEST(ScriptHash, LineEndsDoNotMatterButEveryCharacterDoes) {
  const std::string lf = "function crlf() {\n  return \"a\\\\b\";\n}\n";
  std::string crlf;
  // Builds a CRLF copy by turning each '\n' into "\r\n".
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The LF text here is the crlf.js fixture, so both spellings must give kCrlfHash.
  EXPECT_EQ(asset_pack::script_hash_source(lf), kCrlfHash);
  EXPECT_EQ(asset_pack::script_hash_source(crlf), kCrlfHash);
  // A CR on its own is content, not a line end.
  EXPECT_NE(asset_pack::script_hash_source("a\rb"), asset_pack::script_hash_source("a\nb"));
  std::string changed = crlf;
  // Index 10 is the 'r' of "crlf", so this hashes "function cXlf() ..." and the hash must change.
  changed[10] = 'X';
  EXPECT_NE(asset_pack::script_hash_source(changed), kCrlfHash);
  // Pins the full source format, quotes included, for a known input.
  EXPECT_EQ(asset_pack::script_hash_source("alert(1);"), "'sha256-5jFwrAK0UV47oFbVg/iCCBbxD8X1w+QvoOUepu4C2YA='");
}

TEST(ScriptHash, PageReferencesResolveToKeys) {
  struct Case {
    std::string_view page, src, key;
  } cases[] = {
      {"/index.html", "qr.js", "/qr.js"},        {"/index.html", "/main.js", "/main.js"},
      {"/index.html", "./js/a.js?v=1#x", "/js/a.js"}, {"/sub/p.html", "../a.js", "/a.js"},
      {"/index.html", "https://x.example/a.js", ""},  {"/index.html", "//x.example/a.js", ""},
  };
  // Relative sources resolve against the page's directory, with "./" and "../" collapsed and the
  // query and fragment dropped; absolute and protocol-relative URLs give an empty key, so they are
  // not hashed.
  for (const auto& c : cases) EXPECT_EQ(asset_pack::resolve_key(c.page, c.src), c.key) << c.src;
}

TEST(AppContext, WindowAndIdentity) {
  auto c = build_app_context(nullptr);
  EXPECT_EQ(c.product_name, "Quillmar client");
  EXPECT_EQ(c.version, "1.4.6");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Quillmar client");
  // Folds width and height into one value so a single check covers both: 1280 * 10000 + 720 =
  // 12800720.
  EXPECT_EQ(c.window.width * 10000 + c.window.height, 1280 * 10000 + 720);
  EXPECT_EQ(c.window.min_width * 10000 + c.window.min_height, 900 * 10000 + 580);
  // Packs r, g, b and a from the high byte down, so one comparison checks all four channels.
  EXPECT_EQ((c.window.background.r << 24) | (c.window.background.g << 16) | (c.window.background.b << 8) |
                c.window.background.a,
            0x15120effu);
  ASSERT_TRUE(parse_semver("1.4.6"));
  // Each is rejected: too few or too many parts, a negative or non-numeric part, and a leading
  // zero with a trailing space.
  for (std::string_view bad : {"", "1.4", "1.4.6.0", "1.-4.6", "1.4.x", "01.4.6 "}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace qlm::shell
