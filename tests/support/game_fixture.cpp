/*
 * Publishes test game files the way the download server holds them, and reads installed folders
 * back for comparison. GameFixture::add cuts content into consecutive pieces and compresses each
 * into its own Zstandard frame. It writes the joined frames through put_download to the path that
 * download_path derives from the SHA-256 of the uncompressed content. read_whole and write_whole
 * are the byte-exact file helpers under both sides.
 */
#include "tests/support/game_fixture.hpp"

#include <zstd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qlm::test {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  // The generator is seeded explicitly, so the same seed and length always give the same bytes.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  // Runs of repeated bytes among random ones: compressible, but never to nothing.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 64 < 16 ? 'q' : gen() & 0xff);
  return out;
}

std::string zstd_frame(std::string_view bytes, int level) {
  // ZSTD_compressBound is the worst-case size, so one call always has room; the buffer is then cut
  // to the bytes actually written.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_whole(const fs::path& path, std::string_view bytes) {
  // Missing parent folders are made first, so a download under files/ can be written into a fresh
  // root.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

fs::path GameFixture::download_path(const core::FileEntry& entry) const {
  return root_ / "files" / (entry.sha256 + ".zst");
}

core::FileEntry GameFixture::add(std::string name, std::string_view content, int frames) {
  std::string compressed;
  // Each frame but the last takes size / frames bytes, and the last takes the rest: 10 bytes in 3
  // frames give 3, 3 and 4.
  std::size_t step = frames > 1 ? content.size() / static_cast<std::size_t>(frames) : content.size();
  for (int i = 0; i < frames; ++i) {
    std::size_t from = static_cast<std::size_t>(i) * step;
    std::size_t len = i + 1 == frames ? content.size() - from : step;
    compressed += zstd_frame(content.substr(from, len));
  }
  // The hash and size describe the uncompressed content; the compressed size covers all frames
  // together.
  core::FileEntry entry{std::move(name), core::sha256_hex(content), content.size(), compressed.size()};
  put_download(entry, compressed);
  return entry;
}

void GameFixture::put_download(const core::FileEntry& entry, std::string_view compressed) const {
  write_whole(download_path(entry), compressed);
}

std::string GameFixture::download_of(const core::FileEntry& entry) const { return read_whole(download_path(entry)); }

std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // The launcher's folder is neither listed nor entered, so its contents stay out of the map.
    if (it->path().filename() == ".qlm-launcher") {
      it.disable_recursion_pending();
      continue;
    }
    // Keys are relative to the folder with '/' separators, so they compare the same on any
    // platform.
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).generic_string()] = read_whole(it->path());
  }
  return out;
}

}  // namespace qlm::test
