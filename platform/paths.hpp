#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qlm::platform {

// The value of an environment variable, or none when unset (an empty value counts as set).
std::optional<std::string> env(const char* name);

// Where Windows would use APPDATA / LOCALAPPDATA: the variable when set, else XDG_CONFIG_HOME /
// XDG_DATA_HOME, else ~/.config / ~/.local/share. None when nothing names a folder.
std::optional<std::filesystem::path> roaming_data_dir();
std::optional<std::filesystem::path> local_data_dir();
// The user's cache folder: XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::optional<std::filesystem::path> cache_dir();

}  // namespace qlm::platform
