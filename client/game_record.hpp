#pragma once
// Whose install a game folder holds. Two games can be pointed at one folder (a settings file from before
// that was refused, a hand edit), so a record counts for a game only when it names that game; and a
// commit cut short by a crash is undone before anything reads the folder as installed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/game_folder.hpp"
#include "core/product.hpp"

namespace qlm::client {

struct FolderRecord {
  std::optional<core::InstallRecord> own;  // the record, when it names this game
  std::optional<std::string> other;        // the id of the other game a record names
  bool unreadable = false;                 // something stands where the record goes, but no record
};
FolderRecord read_folder_record(const std::filesystem::path& folder, std::string_view product_id);

// This game's record in the folder; none for another game's record.
std::optional<core::InstallRecord> read_own_record(const std::filesystem::path& folder, std::string_view product_id);

// The display name of a product id; the id itself for one the table does not know.
std::string product_name(std::string_view id);

// The refusal to give `product` a folder that the game `other_id` already uses.
std::string folder_taken_text(std::string_view other_id, const core::Product& product);

// Finishes or undoes a commit that a crash interrupted. Call only while no job or uninstall can use the
// folder: a running job's own commit looks the same. Recoveries are taken one at a time.
core::Status recover_interrupted_commit(const std::filesystem::path& folder);

}  // namespace qlm::client
