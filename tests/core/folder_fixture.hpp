#pragma once
// Small helpers for tests that build game folders by hand and compare them before and after.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_list.hpp"

namespace qlm::test {

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every regular file under `folder`, the launcher's own folder included: relative name -> bytes.
inline std::map<std::string, std::string> all_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file())
      files[it->path().lexically_relative(folder).generic_string()] = file_bytes(it->path());
  }
  return files;
}

inline core::FileEntry entry_of(std::string name, std::string_view content) {
  return core::FileEntry{std::move(name), core::sha256_hex(content), content.size(), content.size() / 2 + 1};
}

// A list of `version` whose entries are (name, content) pairs, in order.
inline core::FileList list_of(std::string version,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  core::FileList list{std::move(version), {}};
  for (const auto& [name, content] : files) list.files.push_back(entry_of(name, content));
  return list;
}

}  // namespace qlm::test
