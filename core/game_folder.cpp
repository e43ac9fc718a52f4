#include "core/game_folder.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"

namespace qlm::core {

namespace fs = std::filesystem;

namespace {
// The record is our own file, but a damaged disk or another program could leave anything there.
constexpr std::uint64_t record_cap = 4 * file_list_cap;

fs::path record_path(const fs::path& game) { return launcher_dir(game) / "installed.json"; }
}  // namespace

std::optional<InstallRecord> parse_install_record(std::string_view bytes) {
  auto list = parse_file_list(bytes);
  if (!list) return std::nullopt;
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto product = doc.find("product");
  if (product == doc.end() || !product->is_string()) return std::nullopt;
  return InstallRecord{product->get<std::string>(), std::move(*list)};
}

fs::path launcher_dir(const fs::path& game) { return game / launcher_folder_name; }
fs::path staging_dir(const fs::path& game) { return launcher_dir(game) / "staged"; }
fs::path download_dir(const fs::path& game) { return staging_dir(game) / "dl"; }
fs::path backup_dir(const fs::path& game) { return launcher_dir(game) / "backup"; }

bool has_launcher_folder(const fs::path& game) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(launcher_dir(game), ec));
}

std::error_code make_launcher_folder(const fs::path& game) {
  const fs::path dir = launcher_dir(game);
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    // Whatever a link here leads to is the player's: only the name goes.
    if (auto removed = platform::remove_file(dir)) return removed;
  }
  return platform::make_folders(dir);
}

fs::path game_file(const fs::path& game, std::string_view name) { return game / fs::path(std::string(name)); }

fs::path staged_path(const fs::path& game, const FileEntry& entry) {
  return game_file(staging_dir(game) / "files", entry.name);
}

namespace {

// Copies `from` into `temp` with its permission bits and flushes it to the disk. Whatever is at `temp`
// goes first and the copy is created exclusively: a hard link left or planted there is never written
// through.
std::error_code copy_flushed(const fs::path& from, const fs::path& temp) {
  auto in = platform::File::open_read(from);
  if (!in) return in.error();
  const unsigned mode = in->permissions().value_or(0644);
  if (auto ec = platform::remove_file(temp); ec && ec != std::errc::no_such_file_or_directory) return ec;
  auto out = platform::File::create_new(temp);
  if (!out) return out.error();
  constexpr std::size_t buffer_size = 1'048'576;
  auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  for (;;) {
    auto n = in->read({buffer.get(), buffer_size});
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto ec = out->write_all({buffer.get(), *n})) return ec;
  }
  if (auto ec = out->set_permissions(mode)) return ec;
  if (auto flushed = out->flush()) return flushed;
  return out->close();
}

}  // namespace

std::error_code move_file(const fs::path& from, const fs::path& to) {
  auto ec = platform::rename_replace(from, to);
  if (ec != std::errc::cross_device_link) return ec;
  const fs::path temp = to.parent_path() / copy_temp_name;
  if ((ec = copy_flushed(from, temp)) || (ec = platform::rename_replace(temp, to))) {
    (void)platform::remove_file(temp);
    return ec;
  }
  if ((ec = platform::flush_folder(to.parent_path()))) return ec;
  return platform::remove_file(from);
}

std::optional<InstallRecord> read_install_record(const fs::path& game) {
  if (!has_launcher_folder(game)) return std::nullopt;
  auto bytes = platform::read_file(record_path(game), record_cap);
  if (!bytes) return std::nullopt;
  return parse_install_record(*bytes);
}

Status write_install_record(const fs::path& game, std::string_view product_id, const FileList& list) {
  const fs::path dir = launcher_dir(game);
  if (auto ec = make_launcher_folder(game)) return fail(CoreError::io("making the launcher's folder", ec.message()));

  const fs::path current = record_path(game);
  std::optional<std::string> old_bytes;
  if (auto bytes = platform::read_file(current, record_cap)) {
    auto old = parse_install_record(*bytes);
    if (old && old->list.version != list.version) old_bytes = std::move(*bytes);
  }

  nlohmann::ordered_json doc = file_list_to_json(list);
  doc["product"] = std::string(product_id);
  // Replacement characters can only appear if a list was built from invalid text; a record is
  // better than none.
  const std::string text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  // The new record is on the disk before anything else changes, and the old one stays in place until
  // the final rename: no failure leaves the folder without a record.
  const fs::path temp = dir / "installed.json.tmp";
  if (auto ec = platform::write_temporary(temp, text))
    return fail(CoreError::io("writing the install record", ec.message()));
  if (old_bytes) {
    // previous.json is kept for people, never read; failing to keep it costs nothing.
    (void)platform::write_file_atomic(dir / "previous.json", *old_bytes);
  }
  if (auto ec = platform::rename_replace(temp, current)) {
    (void)platform::remove_file(temp);
    return fail(CoreError::io("writing the install record", ec.message()));
  }
  (void)platform::flush_folder(dir);
  return {};
}

bool has_unfinished_download(const fs::path& game) {
  if (read_install_record(game) || !has_launcher_folder(game)) return false;
  std::error_code ec;
  fs::directory_iterator it(launcher_dir(game), ec);
  return !ec && it != fs::directory_iterator();
}

std::error_code create_parent_folder(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  return platform::make_folders(path.parent_path());
}

}  // namespace qlm::core
