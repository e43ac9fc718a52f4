#pragma once
// Removing a game: exactly the files its install record lists, never what the player or the game made
// beside them.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/file_list.hpp"
#include "core/product.hpp"

namespace qlm::core {

struct UninstallReport {
  std::vector<std::string> removed;  // in the order removed
  std::vector<std::string> left;     // what is still directly in the game folder, sorted by bytes

  bool operator==(const UninstallReport&) const = default;
};

// `list` is the file list of the folder's install record.
Result<UninstallReport> uninstall_product(const std::filesystem::path& game, const FileList& list);
// Removes the launcher's folder of a download that never got an install record.
Result<UninstallReport> discard_unfinished(const std::filesystem::path& game);
// Running with the product's display name while its program in the folder is executing.
Status check_not_running(const std::filesystem::path& game, const Product& product);

}  // namespace qlm::core
