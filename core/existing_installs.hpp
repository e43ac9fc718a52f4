#pragma once
// Games installed before the launcher knew of them: the folder an installer asks it to take over, the
// places a game may already lie, and whether the launcher itself runs from an installed folder.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/product.hpp"

namespace qlm::core {

inline constexpr std::string_view launcher_registry_key = "Software\\Quillmar\\Client";
inline constexpr std::string_view uninstall_registry_root =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The folder an installer left in `Adopt`, taken once: the value is deleted when it was text.
std::optional<std::string> take_adopt_value();

// The first place where the product's program lies: its uninstall entry's InstallLocation, then the
// local-programs folder named after it.
std::optional<std::filesystem::path> find_existing_install(const Product& product);

// The game installed in a folder named by the player or an installer.
Result<std::pair<Product, std::filesystem::path>> adopt_folder(const std::filesystem::path& folder);

// The running program's folder when an uninstaller lies beside it (an installed launcher).
std::optional<std::filesystem::path> launcher_install_folder();
std::optional<std::filesystem::path> launcher_install_folder(
    const std::optional<std::filesystem::path>& program);

}  // namespace qlm::core
