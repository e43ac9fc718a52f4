#pragma once
// Publishes one release of a product the way the download server serves it: every file compressed as
// files/<sha256>.zst, the file list, and the release pointer with its detached signature.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace qlm::release_tool {

struct PublishOptions {
  std::filesystem::path key;  // PEM private RSA key that signs the pointer
  std::string product;        // a product id of the table, or "client"
  std::string version;
  std::filesystem::path from;  // the game's files, directly in it and in its packs/ folder
  std::filesystem::path out;   // the server's root folder
  int level = 3;               // Zstandard level
  std::string base;            // download server address; empty: the build's own
  std::string notes;
};

struct Published {
  std::filesystem::path pointer;
  std::filesystem::path list;
  std::string list_url;
  std::size_t files = 0;
  std::size_t compressed = 0;  // files not already under files/
  bool program_listed = false;
};

qlm::expected<Published, std::string> publish(const PublishOptions& options);

// The Base64 text of an RSASSA-PKCS1-v1_5 SHA-256 signature of `data` with the key in `key_pem`.
qlm::expected<std::string, std::string> sign_base64(std::string_view key_pem, std::string_view data);

}  // namespace qlm::release_tool
