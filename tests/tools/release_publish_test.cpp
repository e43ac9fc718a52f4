/*
 * Tests the release tool's publish step, both as a library call and as the built program, from the
 * reader's side. Each test writes a small game folder in SetUp, publishes it into `root`, and
 * reads back the signed pointer, the file list and the compressed files through core's parse and
 * verify functions. decompress and random_bytes are local helpers, and run_tool starts the tool as
 * a child, keeping only its exit code and standard error.
 */
#include <random>

#include <gtest/gtest.h>
#include <zstd.h>

#include "core/file_list.hpp"
#include "core/release.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/release/publish.hpp"

namespace qlm::release_tool {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A fixed seed gives the same bytes on every call; each byte is the low 8 bits of one 32-bit draw.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}
std::string keys(const std::string& name) { return std::string(QLM_TEST_KEYS_DIR) + "/" + name; }

// Streams the frame through one zstd context, a DStreamOutSize buffer at a time; a zstd error
// comes back as its name in angle brackets, and input that ends inside a frame, an empty string
// among it, as "<truncated>".
std::string decompress(const std::string& frame) {
  std::string out;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::string buffer(ZSTD_DStreamOutSize(), '\0');
  std::size_t left = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer zout{buffer.data(), buffer.size(), 0};
    left = ZSTD_decompressStream(dctx.get(), &zout, &in);
    if (ZSTD_isError(left)) return "<" + std::string(ZSTD_getErrorName(left)) + ">";
    out.append(buffer.data(), zout.pos);
  }
  return left == 0 ? out : "<truncated>";
}

// Runs the real tool; answers its exit code and standard error.
std::pair<int, std::string> run_tool(std::vector<std::string> arguments, const fs::path& dir) {
  fs::create_directories(dir);
  auto ended = test::ChildProgram(QLM_RELEASE_TOOL, dir, std::move(arguments)).wait();
  return {ended.exit_code, ended.err};
}

class Publish : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path game = dir / "game";
  fs::path root = dir / "root";
  // Six names but five contents, since copy.pck repeats the program; that is why the tests expect
  // one .zst fewer than files.
  std::map<std::string, std::string> contents = {
      {"Quillmar.exe", "MZ the program"},
      {"Uninstall.new.exe", "MZ the uninstaller"},
      {"empty.dat", ""},
      {"packs/a_01.pck", random_bytes(3 << 20, 1)},  // more than one read and one compressor block
      {"packs/copy.pck", "MZ the program"},          // same content as the program: one .zst serves both
      {"packs/text.pck", std::string(1 << 20, 'q')},
  };
  void SetUp() override {
    for (const auto& [name, bytes] : contents) write_file(game / name, bytes);
  }
  // Aggregate order: key, product, version, source folder, output folder, compression level 3,
  // base, notes.
  PublishOptions options(std::string product = "quillmar", std::string version = "1.4.6") {
    return {keys("signing-3072.key"),
            std::move(product),
            std::move(version),
            game,
            root,
            3,
            "https://dl.test/",
            "Notes."};
  }
};

TEST_F(Publish, ToolOutputIsAcceptedByTheLauncherCore) {
  const auto [code, errors] =
      run_tool({"publish", "--key", keys("signing-3072.key"), "--product", "racing", "--version", "2.0.1", "--from",
                game.string(), "--out", root.string(), "--level", "5", "--base", "https://dl.test", "--notes", "Faster."},
               dir / "run");
  ASSERT_EQ(code, 0) << errors;
  // Publishing still succeeds when the product's program is absent; only a warning reaches
  // standard error.
  EXPECT_NE(errors.find("does not hold the product's program"), std::string::npos)
      << "racing's program is absent";

  auto product = *core::product_by_key("racing");
  product.base = "https://dl.test";
  const auto pointer = read_file(root / "racing/latest.json");
  // The pointer's detached signature must check against the matching public key.
  EXPECT_TRUE(core::verify_signature(pointer, read_file(root / "racing/latest.json.sig"),
                                     {read_file(keys("signing-3072.pub.pem"))}));
  const auto release = core::parse_release(pointer, product, "windows");
  ASSERT_TRUE(release) << release.error().text;
  EXPECT_EQ(release->version, "2.0.1");
  EXPECT_EQ(release->notes, "Faster.");
  ASSERT_TRUE(release->files_url.starts_with("https://dl.test/"));

  // The list's file lies under `root` at files_url minus the base; its size and hash must match
  // what the pointer promises.
  const auto list_bytes = read_file(root / release->files_url.substr(std::string("https://dl.test/").size()));
  EXPECT_EQ(list_bytes.size(), release->files_size);
  EXPECT_EQ(core::sha256_hex(list_bytes), release->files_sha256);
  const auto list = core::parse_file_list(list_bytes);
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(list->version, "2.0.1");
  ASSERT_EQ(list->files.size(), contents.size());
  for (const auto& entry : list->files) {
    ASSERT_TRUE(contents.contains(entry.name))
        << entry.name << ": names are listed as they are in the folder";
    const auto& original = contents[entry.name];
    EXPECT_EQ(entry.size, original.size());
    EXPECT_EQ(entry.sha256, core::sha256_hex(original));
    // Every content is stored once under its SHA-256 as files/<hash>.zst, with zsize its
    // compressed length.
    const auto frame = read_file(root / "files" / (entry.sha256 + ".zst"));
    EXPECT_EQ(frame.size(), entry.zsize) << entry.name;
    EXPECT_EQ(decompress(frame), original) << entry.name;
  }
  std::size_t zst_files = 0;
  for (const auto& e : fs::directory_iterator(root / "files"))
    zst_files += e.path().extension() == ".zst" ? 1 : 0;
  EXPECT_EQ(zst_files, contents.size() - 1) << "no temporary files left, one .zst per distinct content";
}

TEST_F(Publish, RepublishReusesCompressedFilesAndReplacesThePointer) {
  auto first = publish(options());
  ASSERT_TRUE(first) << first.error();
  // The first publish compresses each of the five distinct contents.
  EXPECT_EQ(first->compressed, contents.size() - 1);
  EXPECT_TRUE(first->program_listed);
  write_file(game / "packs/text.pck", "changed");
  auto second = publish(options("quillmar", "1.4.7"));
  ASSERT_TRUE(second) << second.error();
  // Only the changed text.pck is compressed again; the other files already have their .zst under
  // `root`.
  EXPECT_EQ(second->compressed, 1u);
  EXPECT_TRUE(fs::exists(first->list)) << "an older pointer's list stays servable";
  auto product = *core::product_by_key("quillmar");
  product.base = "https://dl.test";
  const auto release = core::parse_release(read_file(root / "latest.json"), product, "windows");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "1.4.7");
}

TEST_F(Publish, RefusalsWriteNoPointer) {
  // Each case breaks one input and names a piece of the expected message; the twin cases add a
  // second file the tool counts as an entry already listed.
  struct Case {
    const char* what;
    std::function<void(PublishOptions&)> change;
    std::string message;  // a part of the message
  } cases[] = {
      {"unknown product", [](auto& o) { o.product = "Quillmar"; }, "no product Quillmar"},
      {"bad version", [](auto& o) { o.version = "v1"; }, "version v1"},
      {"small key", [](auto& o) { o.key = keys("signing-1024.key"); }, "1024 bits"},
      {"public key", [](auto& o) { o.key = keys("signing-3072.pub.pem"); }, "not a PEM private key"},
      {"missing key", [](auto& o) { o.key = "/nonexistent.key"; }, "/nonexistent.key"},
      {"missing folder", [](auto& o) { o.from = "/nonexistent-game"; }, "/nonexistent-game"},
      {"level", [](auto& o) { o.level = 99; }, "level 99"},
      {"sub folder", [this](auto&) { fs::create_directories(game / "data"); },
       "only files and a packs folder"},
      {"deep pack", [this](auto&) { fs::create_directories(game / "packs/sub"); }, "not a file"},
      {"unsafe name", [this](auto&) { write_file(game / "a|b", "x"); },
       "a|b: not a name the launcher accepts"},
      {"case twin", [this](auto&) { write_file(game / "packs/A_01.pck", "x"); }, "is listed twice"},
      {"uninstaller twin", [this](auto&) { write_file(game / "uninstall.exe", "x"); }, "is listed twice"},
  };
  // Each case starts over from an empty `root` and a freshly written game folder, since some cases
  // add files to it.
  for (const auto& c : cases) {
    fs::remove_all(game);
    fs::remove_all(root);
    SetUp();
    auto o = options();
    c.change(o);
    const auto result = publish(o);
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().find(c.message), std::string::npos) << c.what << ": " << result.error();
    // A refusal must leave neither the pointer nor its signature behind.
    EXPECT_FALSE(fs::exists(root / "latest.json")) << c.what;
    EXPECT_FALSE(fs::exists(root / "latest.json.sig")) << c.what;
  }
}

TEST_F(Publish, ToolExitCodes) {
  // Missing options and an unknown command are usage errors, exit 2; a key that cannot be read is
  // a failure, exit 1.
  EXPECT_EQ(run_tool({"publish", "--product", "quillmar"}, dir / "run").first, 2);
  EXPECT_EQ(run_tool({"ship"}, dir / "run").first, 2);
  const auto [code, errors] = run_tool({"publish", "--key", "/nonexistent.key", "--product", "quillmar", "--version",
                                        "1", "--from", game.string(), "--out", root.string()},
                                       dir / "run");
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("/nonexistent.key"), std::string::npos) << errors;
}

}  // namespace
}  // namespace qlm::release_tool
