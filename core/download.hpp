#pragma once
// Resumable download of one compressed game file into a partial file that survives drops, stops and
// crashes: each attempt asks the server only for what is missing (`Range: bytes=N-`).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/job.hpp"

namespace qlm::core {

// Told the partial file's length at the start of each attempt and after every write.
using DownloadReport = std::function<void(std::uint64_t length)>;

inline constexpr std::size_t download_buffer_size = 65'536;

// Brings `address` into `partial` until it holds exactly `expected` bytes. Keeps to `control.limit`,
// holds still while paused, ends with `Stopped` when cancelled; the partial file is kept on every
// failure except a 416 answer and a body longer than `expected`.
Status download_resumable(Agent& agent, std::string_view address, const std::filesystem::path& partial,
                          std::uint64_t expected, const JobControl& control, const DownloadReport& report);

// The size of one read while `limit` bytes per second are in force (0 = no limit).
std::size_t download_read_size(std::uint64_t limit);

}  // namespace qlm::core
