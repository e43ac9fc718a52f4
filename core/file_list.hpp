/*
 * Declares the file list of a release and the checks and conversions on it: parsing, name safety,
 * JSON output and SHA-256 hex text. FileEntry and FileList compare member by member, so two lists
 * can be tested for equality directly, entry order included.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace qlm::core {

struct Product;
struct Release;
class Agent;

// One listed file: its name as listed, its SHA-256 as hex text, its size, and zsize, the download
// size.
struct FileEntry {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t zsize = 0;

  bool operator==(const FileEntry&) const = default;
};

struct FileList {
  std::string version;
  std::vector<FileEntry> files;

  bool operator==(const FileList&) const = default;
};

// 8,388,608 bytes, which is 8 MiB; the install record's cap in game_folder.cpp is four times this.
inline constexpr std::uint64_t file_list_cap = 8'388'608;

Result<FileList> fetch_file_list(Agent& agent, const Product& product, const Release& release);
Result<FileList> parse_file_list(std::string_view document);
bool is_safe_entry_name(std::string_view name);
bool is_safe_file_name(std::string_view name);
bool has_forbidden_char(std::string_view text);
std::string install_name(const FileEntry& entry);
nlohmann::ordered_json file_list_to_json(const FileList& list);
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace qlm::core
