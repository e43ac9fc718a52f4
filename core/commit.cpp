#include "core/commit.hpp"

#include <optional>
#include <set>
#include <vector>

#include "core/game_folder.hpp"
#include "platform/fs.hpp"

namespace qlm::core {

namespace fs = std::filesystem;

namespace {

struct CommitStep {
  std::string name;
  std::optional<fs::path> staged;  // none for a stray pack
  bool backed_up = false;
  bool placed = false;
};

// What stands at a path, links not followed: a link is moved like a file, never into.
enum class Kind { nothing, folder, other };
Kind kind_at(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return Kind::nothing;
  return fs::is_directory(st) ? Kind::folder : Kind::other;
}

class Commit {
 public:
  explicit Commit(const fs::path& game) : game_(game), backup_files_(backup_dir(game) / "files") {}

  const fs::path& backup_files() const { return backup_files_; }

  // A player's folder at a listed name is refused rather than moved into the backup, which is
  // deleted with everything in it once the commit is done.
  std::error_code move_to_backup(const std::string& name, bool& moved) {
    moved = false;
    const fs::path target = game_file(game_, name);
    switch (kind_at(target)) {
      case Kind::nothing:
        return {};
      case Kind::folder:
        return std::make_error_code(std::errc::is_a_directory);
      case Kind::other:
        break;
    }
    const fs::path saved = game_file(backup_files_, name);
    if (auto ec = make_parent(saved)) return ec;
    if (auto ec = move_file(target, saved)) return ec;
    touched_.insert(target.parent_path());
    touched_.insert(saved.parent_path());
    moved = true;
    // A folder made at the name after the look above was moved with it: what was moved is what counts.
    if (kind_at(saved) == Kind::folder) {
      if (!platform::rename_no_replace(saved, target)) {
        moved = false;
      } else {
        journal_.push_back({name, std::nullopt, true, false});  // the rollback tries again, or names it
      }
      return std::make_error_code(std::errc::is_a_directory);
    }
    return {};
  }

  std::error_code place(const CommitItem& item, const ReplaceHook& hook) {
    if (hook) {
      if (auto ec = hook(item.install_name)) return ec;
    }
    const fs::path target = game_file(game_, item.install_name);
    if (auto ec = make_parent(target)) return ec;
    bool moved = false;
    if (auto ec = move_to_backup(item.install_name, moved)) return ec;
    journal_.push_back({item.install_name, item.staged_path, moved, false});
    if (auto ec = move_file(item.staged_path, target)) return ec;
    touched_.insert(target.parent_path());
    journal_.back().placed = true;
    return {};
  }

  std::error_code remove_stray(const std::string& name, const ReplaceHook& hook) {
    if (hook) {
      if (auto ec = hook(name)) return ec;
    }
    bool moved = false;
    if (auto ec = move_to_backup(name, moved)) return ec;
    if (!moved) return std::make_error_code(std::errc::no_such_file_or_directory);
    journal_.push_back({name, std::nullopt, true, false});
    return {};
  }

  // The marker must never reach the disk before the moves it vouches for.
  std::error_code write_marker() {
    for (const auto& folder : touched_) {
      if (auto ec = platform::flush_folder(folder)) return ec;
    }
    const fs::path backup = backup_dir(game_);
    if (auto ec = platform::write_file_flushed(backup / "committed", "")) return ec;
    return platform::flush_folder(backup);
  }

  CoreError roll_back(const std::string& reason) {
    std::vector<std::string> not_put_back;
    for (auto step = journal_.rbegin(); step != journal_.rend(); ++step) {
      const fs::path target = game_file(game_, step->name);
      if (step->placed && move_file(target, *step->staged) && platform::remove_file(target)) {
        not_put_back.push_back(step->name);
        continue;
      }
      if (step->backed_up && move_file(game_file(backup_files_, step->name), target)) {
        not_put_back.push_back(step->name);
      }
    }
    if (not_put_back.empty()) {
      (void)platform::remove_tree(backup_dir(game_));
      return CoreError::commit_failed(
          reason +
          ". The install was put back as it was. Close the game if it is running, "
          "then try again.");
    }
    std::string names;
    for (const auto& name : not_put_back) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    return CoreError::commit_failed(reason + ". These files could not be put back, run Repair: " + names);
  }

 private:
  // Each folder is made once per commit, not again before every file placed in it.
  std::error_code make_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (made_.contains(parent)) return {};
    if (auto ec = create_parent_folder(path)) return ec;
    made_.insert(parent);
    return {};
  }

  fs::path game_;
  fs::path backup_files_;
  std::vector<CommitStep> journal_;
  std::set<fs::path> touched_;
  std::set<fs::path> made_;
};

// Puts back one backed-up file over whatever file stands at its place.
Status put_back(const fs::path& saved, const fs::path& target) {
  if (auto ec = create_parent_folder(target)) return fail(CoreError::io("putting a file back", ec.message()));
  if (kind_at(target) == Kind::other) (void)platform::remove_file(target);
  if (auto ec = move_file(saved, target)) return fail(CoreError::io("putting a file back", ec.message()));
  return {};
}

}  // namespace

Status commit_staged(const fs::path& game, std::span<const CommitItem> items,
                     std::span<const std::string> stray, const ReplaceHook& hook) {
  Commit commit(game);
  std::error_code made = make_launcher_folder(game);
  if (!made) made = platform::make_folders(commit.backup_files());
  if (auto ec = made) {
    return fail(CoreError::io("making the backup folder", ec.message()));
  }
  std::error_code ec;
  for (const auto& item : items) {
    if ((ec = commit.place(item, hook))) break;
  }
  if (!ec) {
    for (const auto& name : stray) {
      if ((ec = commit.remove_stray(name, hook))) break;
    }
  }
  if (!ec) ec = commit.write_marker();
  if (ec) return fail(commit.roll_back(ec.message()));
  // A backup left here still holds its marker: the next recovery only deletes it.
  if (!platform::remove_tree(commit.backup_files())) (void)platform::remove_tree(backup_dir(game));
  return {};
}

Status recover_backup(const fs::path& game) {
  const fs::path backup = backup_dir(game);
  // A launcher folder that is a link holds nothing of ours.
  if (!has_launcher_folder(game) || kind_at(backup) == Kind::nothing) return {};
  // Recovery moves what the backup holds into the game folder, so it follows no link to find it.
  {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(backup, ec)))
      return fail(CoreError::io("reading the backup folder",
                                std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
  }
  const fs::path files = backup / "files";
  std::error_code ec;
  if (kind_at(backup / "committed") == Kind::nothing && fs::is_directory(fs::symlink_status(files, ec))) {
    std::set<fs::path> touched;
    std::vector<fs::path> folders{files};
    while (!folders.empty()) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      // Listed first, then moved: renaming out of a folder while iterating it is unspecified.
      std::vector<fs::directory_entry> listing;
      fs::directory_iterator it(folder, ec);
      for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) listing.push_back(*it);
      if (ec) return fail(CoreError::io("reading the backup folder", ec.message()));
      for (const auto& entry : listing) {
        std::error_code type_ec;
        auto st = entry.symlink_status(type_ec);
        // A copy cut short is no backed-up file: it goes with the backup.
        if (type_ec || entry.path().filename() == copy_temp_name) continue;
        if (fs::is_directory(st)) {
          folders.push_back(entry.path());
          continue;
        }
        const fs::path target = game / entry.path().lexically_relative(files);
        if (auto put = put_back(entry.path(), target); !put) return put;
        touched.insert(target.parent_path());
      }
    }
    // The old files must be on the disk before the backup that could restore them is gone.
    for (const auto& folder : touched) {
      if (auto flushed = platform::flush_folder(folder)) {
        return fail(CoreError::io("putting a file back", flushed.message()));
      }
    }
  }
  // A copy into a game folder cut short by the crash (listed names lie in the game folder or `packs`).
  for (const fs::path& folder : {game, game / "packs"}) (void)platform::remove_file(folder / copy_temp_name);
  if (auto removed = platform::remove_tree(backup)) {
    return fail(CoreError::io("clearing the backup folder", removed.message()));
  }
  return {};
}

}  // namespace qlm::core
