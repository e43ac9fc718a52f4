/*
 * Reads the /proc/self/exe link once and caches its target, so every later call returns that first
 * answer.
 */
#include "platform/program_path.hpp"

#include <system_error>

namespace qlm::platform {

std::optional<std::filesystem::path> program_path() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
  }();
  return path;
}

}  // namespace qlm::platform
