#pragma once
// The launcher's hidden folder inside a game folder and the install record kept there.
//
//   .qlm-launcher/installed.json        the install record (installed.json.tmp while it is written)
//   .qlm-launcher/previous.json         the record of the version before; kept, never read
//   .qlm-launcher/staged/dl/<sha256>.zst.part   downloads
//   .qlm-launcher/staged/files/<name>   verified copies waiting for the commit
//   .qlm-launcher/backup/files/<name>   files the commit moved aside; backup/committed marks it done
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"
#include "core/file_list.hpp"

namespace qlm::core {

struct InstallRecord {
  std::string product;
  FileList list;

  bool operator==(const InstallRecord&) const = default;
};

inline constexpr std::string_view launcher_folder_name = ".qlm-launcher";

std::filesystem::path launcher_dir(const std::filesystem::path& game);
std::filesystem::path staging_dir(const std::filesystem::path& game);   // .qlm-launcher/staged
std::filesystem::path download_dir(const std::filesystem::path& game);  // .qlm-launcher/staged/dl
std::filesystem::path backup_dir(const std::filesystem::path& game);    // .qlm-launcher/backup

// The launcher's folder is only ever a real folder inside the game folder: a link at its name (or a file)
// is never followed. Readers find nothing of ours behind one; writers go through make_launcher_folder,
// which removes such a name and makes the folder.
bool has_launcher_folder(const std::filesystem::path& game);
std::error_code make_launcher_folder(const std::filesystem::path& game);

// The game folder joined with a listed or install name ("packs/x" lies in the packs sub-folder).
std::filesystem::path game_file(const std::filesystem::path& game, std::string_view name);

std::optional<InstallRecord> read_install_record(const std::filesystem::path& game);
// The bytes of an installed.json; none for anything that is not a whole, valid record.
std::optional<InstallRecord> parse_install_record(std::string_view bytes);
Status write_install_record(const std::filesystem::path& game, std::string_view product_id,
                            const FileList& list);
std::filesystem::path staged_path(const std::filesystem::path& game, const FileEntry& entry);

// Moves a file of the install (staged copy, game file, backup) to `to`, replacing what is there. A
// `packs` folder may be a link to another disk, the player's choice; then the rename cannot work and the
// file is copied into `copy_temp_name` beside `to`, flushed, renamed over `to`, and only then is `from`
// deleted: a crash at any point leaves `from` or a whole `to`.
std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to);
inline constexpr std::string_view copy_temp_name = ".qlm-copy.part";
bool has_unfinished_download(const std::filesystem::path& game);
std::error_code create_parent_folder(const std::filesystem::path& path);

}  // namespace qlm::core
