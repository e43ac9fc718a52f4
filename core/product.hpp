/*
 * Declares the product record, along with the lookups and name derivations that product.cpp builds
 * on it.
 */
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qlm::core {

struct Product {
  std::string id;
  std::string name;
  // Download server prefix. Release pointers are fetched under it, and file-list URLs must start
  // with it followed by a slash.
  std::string base;
  std::string pointer_path;
  // PEM public keys, tried in order; a signature passes if any one of them verifies it.
  std::vector<std::string> signing_keys;
  // Windows file name with ".exe". Other platforms derive their names from it.
  std::string program;
  // Empty for the client product.
  std::string news_url;

  bool operator==(const Product&) const = default;
};

std::vector<Product> product_table();
Product client_product();
Product make_product(std::string id, std::string name, std::string pointer_path, std::string program);
std::optional<Product> product_by_key(std::string_view key);
std::optional<Product> product_in_folder(const std::filesystem::path& folder);
std::string program_file_for(const Product& product, std::string_view platform);
std::vector<std::string> launch_extra_args(const Product& product);
std::pair<std::string, std::string> product_identity(const Product& product);
std::string release_pointer_url(const Product& product, std::string_view flavour);

}  // namespace qlm::core
