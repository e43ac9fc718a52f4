/*
 * Resolves the user's config, data and cache folders from environment variables and accepts only
 * absolute values. An XDG variable is used first, then HOME with a fixed suffix, and otherwise the
 * result is none. The roaming and local lookups first check the variables named APPDATA and
 * LOCALAPPDATA, then fall back on the XDG results.
 */
#include "platform/paths.hpp"

#include <cstdlib>

namespace qlm::platform {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

// A relative value would put the player's files under whatever folder the launcher was started from.
std::optional<fs::path> absolute_env(const char* name) {
  auto v = env(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> xdg_dir(const char* name, const char* home_relative) {
  if (auto v = absolute_env(name)) return v;
  // With HOME=/home/a and XDG_DATA_HOME unset, data_home gives /home/a/.local/share.
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> roaming_data_dir() {
  if (auto v = absolute_env("APPDATA")) return v;
  return config_home();
}

std::optional<fs::path> local_data_dir() {
  if (auto v = absolute_env("LOCALAPPDATA")) return v;
  return data_home();
}

}  // namespace qlm::platform
