#include "platform/paths.hpp"

#include <cstdlib>

namespace qlm::platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
std::optional<std::filesystem::path> data_dir(const char* windows_name, const char* xdg_name,
                                              const char* home_relative) {
  for (const char* name : {windows_name, xdg_name}) {
    if (auto v = env(name); v && !v->empty()) return std::filesystem::path(*v);
  }
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / home_relative;
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() { return data_dir("APPDATA", "XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> local_data_dir() {
  return data_dir("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> cache_dir() {
  if (auto v = env("XDG_CACHE_HOME"); v && std::filesystem::path(*v).is_absolute()) return std::filesystem::path(*v);
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".cache";
  return std::nullopt;
}

}  // namespace qlm::platform
