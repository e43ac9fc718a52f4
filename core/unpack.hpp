#pragma once
// Turns a downloaded `<sha256>.zst` (one or more Zstandard frames back to back) into the file it
// stands for, hashing while writing so each byte is read once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/file_list.hpp"
#include "core/job.hpp"

namespace qlm::core {

inline constexpr std::size_t unpack_input_size = 8'192;
inline constexpr std::size_t unpack_output_size = 1'048'576;

struct UnpackState;

// Unpacks file after file with one decoder, one hash context and one pair of buffers, made once: an
// install of many small files pays for them once, not per file. One thread at a time.
class Unpacker {
 public:
  Unpacker();
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Decompresses `download` into `target` (created or emptied), checks the entry's size and SHA-256 and
  // flushes the target to the disk. `Damaged` (the entry's listed name) for anything that does not
  // decode to exactly the listed file; `Io` or `Stopped` otherwise. Leaves `target` in place on failure.
  Status unpack_verified(const std::filesystem::path& download, const std::filesystem::path& target,
                         const FileEntry& entry, const JobControl& control);

 private:
  std::unique_ptr<UnpackState> state_;
};

// The same with an unpacker of its own.
Status unpack_verified(const std::filesystem::path& download, const std::filesystem::path& target,
                       const FileEntry& entry, const JobControl& control);

}  // namespace qlm::core
