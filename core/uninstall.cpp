#include "core/uninstall.hpp"

#include <algorithm>

#include "core/game_folder.hpp"
#include "platform/fs.hpp"

namespace qlm::core {

namespace fs = std::filesystem;

namespace {

// Lists what is left and removes the game folder when nothing is.
void finish(const fs::path& game, UninstallReport& report) {
  std::error_code ec;
  for (fs::directory_iterator it(game, ec), end; !ec && it != end; it.increment(ec)) {
    report.left.push_back(platform::path_text(it->path().filename()));
  }
  if (ec) report.left.clear();
  std::sort(report.left.begin(), report.left.end());
  if (report.left.empty()) (void)platform::remove_empty_folder(game);
}

}  // namespace

Result<UninstallReport> uninstall_product(const fs::path& game, const FileList& list) {
  // A record is read from the disk, so a tampered one must not reach outside the folder.
  for (const auto& entry : list.files) {
    if (!is_safe_entry_name(entry.name)) return fail(CoreError::unsafe_name(entry.name));
  }
  UninstallReport report;
  for (const auto& entry : list.files) {
    std::vector<std::string> candidates{install_name(entry)};
    if (candidates.front() != entry.name) candidates.push_back(entry.name);
    for (const auto& name : candidates) {
      // A `packs` folder that is a link is where the player keeps the game's packs: they go from there
      // too, and the link and its folder stay.
      const fs::path file = game_file(game, name);
      if (!platform::is_file_not_folder(file)) continue;
      if (auto ec = platform::remove_file(file)) {
        return fail(CoreError::message("Couldn't remove " + name + " (" + ec.message() +
                                       "). Close the game if it is running, then try again."));
      }
      report.removed.push_back(name);
    }
  }
  (void)platform::remove_tree(launcher_dir(game));
  (void)platform::remove_empty_folder(game / "packs");
  finish(game, report);
  return report;
}

Result<UninstallReport> discard_unfinished(const fs::path& game) {
  UninstallReport report;
  if (!has_unfinished_download(game)) return report;
  if (auto ec = platform::remove_tree(launcher_dir(game))) {
    return fail(CoreError::message("Couldn't remove the unfinished download (" + ec.message() +
                                   "). Close the game, then try again."));
  }
  report.removed.emplace_back(launcher_folder_name);
  finish(game, report);
  return report;
}

Status check_not_running(const fs::path& game, const Product& product) {
  if (platform::program_in_use(game_file(game, program_file_for(product, "windows")))) {
    return fail(CoreError::running(product.name));
  }
  return {};
}

}  // namespace qlm::core
