#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qlm::platform {

// The value of an environment variable, or none when unset (an empty value counts as set).
std::optional<std::string> env(const char* name);

// The user's folders of the XDG base directory rules: the variable (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME) when it holds an absolute path, else ~/.config, ~/.local/share, ~/.cache. A relative
// value is invalid and ignored, and so is a HOME that is not absolute: none when nothing absolute is left.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();
std::optional<std::filesystem::path> cache_dir();

// Where Windows would use APPDATA / LOCALAPPDATA: the variable when it holds an absolute path, else
// `config_home` / `data_home`.
std::optional<std::filesystem::path> roaming_data_dir();
std::optional<std::filesystem::path> local_data_dir();

}  // namespace qlm::platform
