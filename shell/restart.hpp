#pragma once
// Replacing the running program with a fresh copy of itself.
#include <filesystem>
#include <string>
#include <vector>

namespace qlm::shell {

// Starts `program` with `args` (its own path first, replaced by `program`) in the current folder, the way
// games are started (the standard three descriptors only, default signal handling), then ends this
// process as a normal close does: output flushed, code 0, no global destructors or exit handlers, which
// other threads (a download, the friends poll) may still be using.
[[noreturn]] void restart_program(const std::filesystem::path& program, std::vector<std::string> args);

}  // namespace qlm::shell
