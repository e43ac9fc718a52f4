#pragma once
// A game published the way the download server serves it, made in-process for tests: each file
// compressed into `<root>/files/<sha256>.zst`, with the file list that describes them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_list.hpp"

namespace qlm::test {

// Deterministic bytes that do not compress to nothing.
std::string random_bytes(std::size_t n, std::uint32_t seed);

// One Zstandard frame of `bytes`.
std::string zstd_frame(std::string_view bytes, int level = 3);

class GameFixture {
 public:
  explicit GameFixture(std::filesystem::path root) : root_(std::move(root)) {}

  // Publishes `content` as one entry; `frames` > 1 splits it into that many frames back to back.
  core::FileEntry add(std::string name, std::string_view content, int frames = 1);
  // Publishes `compressed` as the entry's download, whatever it holds (for damaged downloads).
  void put_download(const core::FileEntry& entry, std::string_view compressed) const;
  std::string download_of(const core::FileEntry& entry) const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path download_path(const core::FileEntry& entry) const;

 private:
  std::filesystem::path root_;
};

// Every regular file under `folder` (relative names with "/"), except the launcher's own folder.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder);
std::string read_whole(const std::filesystem::path& path);
void write_whole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qlm::test
