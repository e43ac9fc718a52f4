/*
 * Reads a folder's install record and sorts it as this product's, another product's or unreadable,
 * and turns product ids into display names.
 */
#include "client/game_record.hpp"

#include <mutex>
#include <system_error>

#include "core/commit.hpp"
#include "core/product.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

FolderRecord read_folder_record(const fs::path& folder, std::string_view product_id) {
  FolderRecord found;
  if (auto record = core::read_install_record(folder)) {
    if (record->product == product_id)
      found.own = std::move(*record);
    else
      found.other = record->product;
    return found;
  }
  std::error_code ec;
  // With no parsed record, any entry named installed.json, even a dangling link, marks the record
  // unreadable; an error leaves it false.
  found.unreadable = fs::exists(fs::symlink_status(core::launcher_dir(folder) / "installed.json", ec));
  return found;
}

std::optional<core::InstallRecord> read_own_record(const fs::path& folder, std::string_view product_id) {
  return read_folder_record(folder, product_id).own;
}

std::string product_name(std::string_view id) {
  for (const auto& product : core::product_table())
    if (product.id == id) return product.name;
  // An unknown id is shown as the id itself.
  return std::string(id);
}

std::string folder_taken_text(std::string_view other_id, const core::Product& product) {
  return product_name(other_id) + " already uses this folder. Choose another folder for " + product.name + ".";
}

core::Status recover_interrupted_commit(const fs::path& folder) {
  // One mutex for all folders makes every recovery in the process run one at a time.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  return core::recover_backup(folder);
}

}  // namespace qlm::client
