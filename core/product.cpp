/*
 * Describes each product the launcher knows (three games from a fixed table, plus the client built
 * on its own) and derives its news, pointer and program names. Every product shares the download
 * base and signing key from the build configuration; only id, name, pointer path and program
 * differ. Lookups rebuild the table on each call, try products in table order and hand back
 * copies.
 */
#include "core/product.hpp"

#include <system_error>

#include "core/build_config.hpp"

namespace qlm::core {
namespace {
constexpr std::string_view kExe = ".exe";
constexpr std::string_view kJson = ".json";

std::string_view without_suffix(std::string_view text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}
}  // namespace

Product make_product(std::string id, std::string name, std::string pointer_path, std::string program) {
  Product p;
  // Built before id is moved from below. The "quillmar" product gets "/news.json"; any other id
  // gets a name such as "/news-racing.json".
  p.news_url = build::site_url() + (id == "quillmar" ? std::string("/news.json") : "/news-" + id + ".json");
  p.id = std::move(id);
  p.name = std::move(name);
  p.base = build::download_base();
  p.pointer_path = std::move(pointer_path);
  p.signing_keys = {build::signing_key_pem()};
  p.program = std::move(program);
  return p;
}

std::vector<Product> product_table() {
  return {
      make_product("quillmar", "Quillmar", "/latest.json", "Quillmar.exe"),
      make_product("racing", "Quillmar Racing", "/racing/latest.json", "QuillmarRacing.exe"),
      make_product("casinos", "Quillmar Casinos", "/casinos/latest.json", "QuillmarCasinos.exe"),
  };
}

// Built like a table entry, but its news address is cleared, so callers see an empty news_url.
Product client_product() {
  Product p = make_product("client", "Quillmar client", "/client/latest.json", "QuillmarClient.exe");
  p.news_url.clear();
  return p;
}

std::optional<Product> product_by_key(std::string_view key) {
  for (auto& p : product_table()) {
    if (p.id == key) return std::move(p);
  }
  return std::nullopt;
}

std::optional<Product> product_in_folder(const std::filesystem::path& folder) {
  for (auto& p : product_table()) {
    std::error_code ec;
    // The error code keeps a filesystem failure from throwing, and such a folder simply doesn't
    // match. The first product whose Windows program is present wins.
    if (std::filesystem::is_regular_file(folder / program_file_for(p, "windows"), ec)) return std::move(p);
  }
  return std::nullopt;
}

// Strips ".exe" and adds the platform's ending: "QuillmarRacing.exe" with "linux" gives
// "QuillmarRacing.x86_64". An unknown platform gets the bare stem.
std::string program_file_for(const Product& product, std::string_view platform) {
  std::string stem(without_suffix(product.program, kExe));
  if (platform == "windows" || platform == "windows-arm64") return stem + ".exe";
  if (platform == "linux") return stem + ".x86_64";
  if (platform == "linux-arm64") return stem + ".arm64";
  return stem;
}

std::vector<std::string> launch_extra_args(const Product& product) {
  if (product.id == "casinos") return {"--", "--product=casinos"};
  return {};
}

// parse_release matches this pair against a pointer's "product" and "kind" keys.
std::pair<std::string, std::string> product_identity(const Product& product) {
  return {product.id, product.id == "client" ? "client" : "game"};
}

std::string release_pointer_url(const Product& product, std::string_view flavour) {
  // Only the Windows flavour uses the plain pointer path. "/racing/latest.json" with "linux"
  // becomes base + "/racing/latest-linux.json".
  if (flavour == "windows") return product.base + product.pointer_path;
  return product.base + std::string(without_suffix(product.pointer_path, kJson)) + "-" +
         std::string(flavour) + ".json";
}

}  // namespace qlm::core
