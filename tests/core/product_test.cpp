/*
 * Checks the product table and the free functions around it, all from the shown header: the fixed
 * rows with the download base and signing key shared from the build config, exact lookup by key,
 * platform-specific program file names, per-platform release pointer addresses, identity and
 * launch arguments, and finding a product in a folder by its program file. Tests call the
 * functions directly on table rows, on the client product or on ad hoc products from make_product.
 * The only shared state is a temporary folder in the last test.
 */
#include "core/product.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/build_config.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

// Rows are listed in table order, so a reordered table fails here; the order matters because
// product_in_folder prefers earlier rows.
TEST(ProductTable, RowsInOrderWithSharedBaseAndKey) {
  const auto table = product_table();
  // ASSERT rather than EXPECT, so the loop below never indexes past a short table.
  ASSERT_EQ(table.size(), 3u);
  const std::string site = build::site_url();
  struct Row {
    const char *id, *name, *pointer, *program;
    std::string news;
  } rows[] = {
      {"quillmar", "Quillmar", "/latest.json", "Quillmar.exe", site + "/news.json"},
      {"racing", "Quillmar Racing", "/racing/latest.json", "QuillmarRacing.exe", site + "/news-racing.json"},
      {"casinos", "Quillmar Casinos", "/casinos/latest.json", "QuillmarCasinos.exe",
       site + "/news-casinos.json"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = table[i];
    EXPECT_EQ(p.id, rows[i].id);
    EXPECT_EQ(p.name, rows[i].name);
    EXPECT_EQ(p.pointer_path, rows[i].pointer);
    EXPECT_EQ(p.program, rows[i].program);
    EXPECT_EQ(p.news_url, rows[i].news);
    // Base and key come from the build config and must be identical for every row.
    EXPECT_EQ(p.base, build::download_base());
    EXPECT_EQ(p.signing_keys, std::vector<std::string>{build::signing_key_pem()});
  }
  // The client is not a table row, yet it must carry the same signing keys as the first row and no
  // news address.
  const auto client = client_product();
  EXPECT_EQ(client.id, "client");
  EXPECT_EQ(client.name, "Quillmar client");
  EXPECT_EQ(client.program, "QuillmarClient.exe");
  EXPECT_EQ(client.news_url, "");
  EXPECT_EQ(client.signing_keys, table[0].signing_keys);
}

TEST(ProductTable, LookupByKeyIsExact) {
  EXPECT_EQ(product_by_key("racing")->name, "Quillmar Racing");
  // Lookup is exact: case, surrounding blanks and the empty key all miss, and the client cannot be
  // reached by key.
  for (const char* key : {"client", "Quillmar", "", " quillmar", "quillmar "})
    EXPECT_FALSE(product_by_key(key)) << key;
}

// A trailing ".exe" is dropped once before the platform suffix is added. For example
// "Game.exe.exe" with "linux" gives "Game.exe" plus ".x86_64". Windows words keep or add ".exe",
// while "macos" and the unrecognised "Windows" get no suffix.
TEST(ProductTable, ProgramFileForPlatformWords) {
  auto p = make_product("x", "X", "/x.json", "Game.exe");
  auto bare = make_product("x", "X", "/x.json", "Game");
  auto doubled = make_product("x", "X", "/x.json", "Game.exe.exe");
  struct Case {
    const Product& product;
    const char* word;
    const char* file;
  } cases[] = {
      {p, "windows", "Game.exe"},
      {p, "windows-arm64", "Game.exe"},
      {p, "linux", "Game.x86_64"},
      {p, "linux-arm64", "Game.arm64"},
      {p, "macos", "Game"},
      {p, "Windows", "Game"},
      {bare, "windows", "Game.exe"},
      {bare, "macos", "Game"},
      {doubled, "linux", "Game.exe.x86_64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(program_file_for(c.product, c.word), c.file) << c.product.program << " " << c.word;
}

TEST(ProductTable, PointerAddressPerFlavour) {
  const auto base = build::download_base();
  EXPECT_EQ(release_pointer_url(product_table()[0], "windows"), base + "/latest.json");
  EXPECT_EQ(release_pointer_url(product_table()[0], "linux"), base + "/latest-linux.json");
  EXPECT_EQ(release_pointer_url(client_product(), "linux-arm64"), base + "/client/latest-linux-arm64.json");
  EXPECT_EQ(release_pointer_url(make_product("x", "X", "/x/ptr", "X.exe"), "linux"),
            base + "/x/ptr-linux.json");
}

TEST(ProductTable, IdentityAndLaunchArguments) {
  // Identity pairs the id with a kind: "client" for the client and "game" for table products.
  EXPECT_EQ(product_identity(client_product()), std::make_pair(std::string("client"), std::string("client")));
  EXPECT_EQ(product_identity(product_table()[2]),
            std::make_pair(std::string("casinos"), std::string("game")));
  // Only casinos expects extra arguments, passed after "--" so that they reach the game; the other
  // products get none.
  EXPECT_EQ(launch_extra_args(product_table()[2]), (std::vector<std::string>{"--", "--product=casinos"}));
  EXPECT_TRUE(launch_extra_args(product_table()[0]).empty());
  EXPECT_TRUE(launch_extra_args(client_product()).empty());
}

// Empty and missing folders find nothing. A directory named like a program does not count, and
// when two regular program files exist the earlier table row wins.
TEST(ProductTable, ProductInFolderTakesFirstRegularProgramFile) {
  test::TempDir dir;
  EXPECT_FALSE(product_in_folder(dir.path()));
  EXPECT_FALSE(product_in_folder(dir / "missing"));
  std::ofstream(dir / "QuillmarRacing.exe") << "x";
  std::filesystem::create_directory(dir / "Quillmar.exe");
  EXPECT_EQ(product_in_folder(dir.path())->id, "racing") << "a folder named like the program does not count";
  std::filesystem::remove(dir / "Quillmar.exe");
  std::ofstream(dir / "Quillmar.exe") << "x";
  EXPECT_EQ(product_in_folder(dir.path())->id, "quillmar") << "table order decides";
}

}  // namespace
}  // namespace qlm::core
