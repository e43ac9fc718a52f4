#pragma once
#include <filesystem>
#include <optional>

namespace qlm::platform {

// The running program's own file, as it was at the first call (later calls give the same path, even
// after a self-update has moved the file). None when it cannot be had.
std::optional<std::filesystem::path> program_path();

}  // namespace qlm::platform
