/*
 * Finds a game folder for the launcher from three sources: a one-time "Adopt" value in the user's
 * registry, the uninstall entry's InstallLocation or the local data folder, and a folder the
 * player names. It also tells whether the launcher runs from an installed folder by looking for an
 * uninstaller beside its own program.
 */
#include "core/existing_installs.hpp"

#include "core/registry.hpp"
#include "core/unicode_text.hpp"
#include "platform/ascii_case.hpp"
#include "platform/paths.hpp"
#include "platform/program_path.hpp"

namespace qlm::core {

namespace fs = std::filesystem;

namespace {

bool is_file_not_folder(const fs::path& p) {
  std::error_code ec;
  // `fs::status` follows links, so a link to a file counts as a file; an error or a missing path
  // gives false.
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

std::optional<std::string> take_adopt_value() {
  auto value = registry_read_user_string(launcher_registry_key, "Adopt");
  if (!value) return std::nullopt;
  // The value is deleted as soon as it is read, so it is taken only once, even when it turns out
  // to be empty.
  registry_delete_user_value(launcher_registry_key, "Adopt");
  // White space is trimmed first, then double quotes at either end, so `  "D:\Games"  ` gives
  // D:\Games, while spaces inside the quotes stay.
  std::string_view folder = trim_white_space(*value);
  while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

std::optional<fs::path> find_existing_install(const Product& product) {
  std::vector<fs::path> candidates;
  if (auto location =
          registry_read_user_string(std::string(uninstall_registry_root) + product.name, "InstallLocation"))
    candidates.emplace_back(*location);
  if (auto local = platform::local_data_dir()) candidates.push_back(*local / product.name);
  const std::string program = program_file_for(product, "windows");
  // Candidates are tried in order, registry first; the first absolute folder that holds the
  // Windows program file wins.
  for (auto& folder : candidates) {
    // A relative location would resolve against whatever the working folder happens to be.
    if (folder.is_absolute() && is_file_not_folder(folder / program)) return std::move(folder);
  }
  return std::nullopt;
}

Result<std::pair<Product, fs::path>> adopt_folder(const fs::path& folder) {
  // A relative path is refused before anything is looked up on disk.
  if (!folder.is_absolute()) return fail(CoreError::message(folder.string() + " isn't a full folder path."));
  auto product = product_in_folder(folder);
  if (!product) return fail(CoreError::message("No Quillmar game was found in " + folder.string() + "."));
  return std::pair<Product, fs::path>(std::move(*product), folder);
}

std::optional<fs::path> launcher_install_folder() {
  return launcher_install_folder(platform::program_path());
}

std::optional<fs::path> launcher_install_folder(const std::optional<fs::path>& program) {
  if (!program || !program->has_parent_path()) return std::nullopt;
  fs::path folder = program->parent_path();
  // Installers name it "Uninstall.exe" or "uninstall.exe": compare as Windows would, not as the disk does.
  std::error_code ec;
  // An error opening or reading the folder just ends the loop, so the result is no install folder.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::equal_ignoring_ascii_case(it->path().filename().string(), "uninstall.exe") &&
        is_file_not_folder(it->path()))
      return folder;
  }
  return std::nullopt;
}

}  // namespace qlm::core
