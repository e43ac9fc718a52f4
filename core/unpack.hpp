#pragma once
// Turns a downloaded `<sha256>.zst` (one or more Zstandard frames back to back) into the file it
// stands for, hashing while writing so each byte is read once.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/file_list.hpp"
#include "core/job.hpp"

namespace qlm::core {

inline constexpr std::size_t unpack_input_size = 8'192;
inline constexpr std::size_t unpack_output_size = 1'048'576;

// Decompresses `download` into `target` (created or emptied), checks the entry's size and SHA-256 and
// flushes the target to the disk. `Damaged` (the entry's listed name) for anything that does not
// decode to exactly the listed file; `Io` or `Stopped` otherwise. Leaves `target` in place on failure.
Status unpack_verified(const std::filesystem::path& download, const std::filesystem::path& target,
                       const FileEntry& entry, const JobControl& control);

}  // namespace qlm::core
