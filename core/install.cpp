#include "core/install.hpp"

#include <compare>
#include <set>
#include <system_error>

#include "core/commit.hpp"
#include "core/download.hpp"
#include "core/game_folder.hpp"
#include "core/plan.hpp"
#include "core/release.hpp"
#include "core/uninstall.hpp"
#include "core/unpack.hpp"
#include "platform/ascii_case.hpp"
#include "platform/fs.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;

// Progress of the download phase: `done` counts the staged entries whole plus the current partial file.
struct DownloadProgress {
  const ProgressSink& sink;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::uint64_t finished = 0;

  DownloadReport reporter(std::uint64_t index, const FileEntry& entry) const {
    return [this, index, &entry](std::uint64_t length) {
      if (sink) sink(progress::Downloading{index, count, finished + std::min(length, entry.zsize), total, entry.name});
    };
  }
};

// The folders one install has made so far: each is made once, not again before every file.
class FolderMaker {
 public:
  std::error_code make(const fs::path& folder) {
    if (made_.contains(folder)) return {};
    if (auto ec = platform::make_folders(folder)) return ec;
    made_.insert(folder);
    return {};
  }
  std::error_code make_parent(const fs::path& path) {
    return path.has_parent_path() ? make(path.parent_path()) : std::error_code();
  }

 private:
  std::set<fs::path> made_;
};

// Moves the unpacked file to its staged name. Whatever a crashed run left there is replaced; only an
// empty folder in the way needs removing first.
std::error_code stage(const fs::path& target, const fs::path& staged) {
  if (!platform::rename_replace(target, staged)) return {};
  platform::remove_file(staged);
  return platform::rename_replace(target, staged);
}

// Download, unpack, verify and stage one entry. A damaged download is thrown away and fetched once more
// from nothing; a second damage is final.
Status fetch_entry(Agent& agent, const Product& product, const fs::path& folder, const FileEntry& entry,
                   const JobControl& control, const DownloadReport& report, FolderMaker& folders,
                   Unpacker& unpacker) {
  auto partial = partial_download_path(folder, entry);
  auto target = unpack_target_path(folder, entry);
  auto staged = staged_path(folder, entry);
  bool retried = false;
  for (;;) {
    if (auto ec = folders.make_parent(partial))
      return fail(CoreError::io("making the staging folder", ec.message()));
    if (auto got = download_resumable(agent, download_address(product, entry), partial, entry.zsize, control,
                                      report);
        !got)
      return got;

    if (auto ec = folders.make_parent(target))
      return fail(CoreError::io("making the staging folder", ec.message()));
    auto unpacked = unpacker.unpack_verified(partial, target, entry, control);
    if (unpacked) {
      if (auto ec = folders.make_parent(staged)) return fail(CoreError::io("making the staging folder", ec.message()));
      if (auto ec = stage(target, staged)) return fail(CoreError::io("staging a file", ec.message()));
      platform::remove_file(partial);
      return {};
    }
    if (unpacked.error().kind != ErrorKind::Damaged) return unpacked;
    platform::remove_file(target);
    platform::remove_file(partial);
    if (retried) return unpacked;
    retried = true;
  }
}

// Executable wherever it is readable, as a program installed by a package manager is.
fs::perms executable(fs::perms mode) {
  const auto readable =
      static_cast<unsigned>(mode & (fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read));
  return mode | static_cast<fs::perms>(readable >> 2);
}

// Unpacked files are created without execute bits. A file that replaces another keeps the old file's
// mode, so what the player or an installer set stays; the product's program can always be started.
Status set_install_mode(const fs::path& staged, const fs::path& target, bool program) {
  std::error_code ec;
  const auto current = fs::status(staged, ec).permissions() & fs::perms::mask;
  if (ec) return fail(CoreError::io("staging a file", ec.message()));
  auto mode = current;
  if (auto old = fs::symlink_status(target, ec); !ec && fs::is_regular_file(old)) mode = old.permissions();
  mode &= fs::perms::mask;
  if (program) mode = executable(mode);
  if (mode == current) return {};
  fs::permissions(staged, mode, fs::perm_options::replace, ec);
  if (ec) return fail(CoreError::io("staging a file", ec.message()));
  return {};
}

// A program that needed no new copy may still lack its execute bits (put there by a launcher that did
// not set them, or copied in by hand). A failure shows when the game is started.
void keep_program_executable(const fs::path& program) {
  std::error_code ec;
  auto st = fs::symlink_status(program, ec);
  if (ec || !fs::is_regular_file(st)) return;
  const auto mode = st.permissions() & fs::perms::mask;
  if (executable(mode) != mode) fs::permissions(program, executable(mode), fs::perm_options::replace, ec);
}

Status check_running_if(bool check_running, const fs::path& folder, const Product& product) {
  if (!check_running) return {};
  return check_not_running(folder, product);
}

}  // namespace

fs::path partial_download_path(const fs::path& folder, const FileEntry& entry) {
  return download_dir(folder) / (entry.sha256 + ".zst.part");
}

fs::path unpack_target_path(const fs::path& folder, const FileEntry& entry) {
  return staging_dir(folder) / "unpack" / (entry.sha256 + ".part");
}

std::string download_address(const Product& product, const FileEntry& entry) {
  return product.base + "/files/" + entry.sha256 + ".zst";
}

fs::path with_part_suffix(const fs::path& path) {
  fs::path out = path;
  out += ".part";
  return out;
}

Result<InstallOutcome> run_install(Agent& agent, const Product& product, const fs::path& folder,
                                   const FileList& list, bool repair, const JobControl& control,
                                   const ProgressSink& sink, const ReplaceHook& hook, bool check_running) {
  for (const auto& entry : list.files) {
    if (!is_safe_entry_name(entry.name)) return fail(CoreError::unsafe_name(entry.name));
  }
  if (auto record = read_install_record(folder);
      record && compare_versions(list.version, record->list.version) == std::strong_ordering::less)
    return fail(CoreError::older(list.version, record->list.version));
  if (auto ec = platform::make_folders(folder)) return fail(CoreError::io("making the install folder", ec.message()));
  if (auto ec = make_launcher_folder(folder)) return fail(CoreError::io("making the launcher's folder", ec.message()));
  if (auto recovered = recover_backup(folder); !recovered) return fail(recovered.error());

  auto planned = plan_install(folder, list, repair, control, sink);
  if (!planned) return fail(planned.error());
  const Plan& plan = *planned;
  bool changes = !plan.changed.empty() || !plan.stray.empty();
  const std::string program = program_file_for(product, "windows");
  if (changes) {
    if (auto ok = check_running_if(check_running, folder, product); !ok) return fail(ok.error());
  }

  DownloadProgress progress{sink, plan.fetch.size()};
  for (const FileEntry* entry : plan.fetch) progress.total += entry->zsize;
  if (!plan.fetch.empty()) {
    if (auto free = volume_free_space(folder)) {
      auto needed = disk_space_needed(plan);
      if (needed > *free) return fail(CoreError::disk_space(needed, *free));
    }
  }

  FolderMaker folders;
  Unpacker unpacker;
  for (std::uint64_t i = 0; i < plan.fetch.size(); ++i) {
    const FileEntry& entry = *plan.fetch[i];
    if (auto ok = fetch_entry(agent, product, folder, entry, control, progress.reporter(i, entry), folders, unpacker);
        !ok)
      return fail(ok.error());
    progress.finished += entry.zsize;
  }
  if (auto ok = wait_while_paused(control); !ok) return fail(ok.error());

  InstallOutcome outcome;
  outcome.version = list.version;
  for (const FileEntry* entry : plan.changed) outcome.replaced.push_back(entry->name);
  for (const FileEntry* entry : plan.fetch) outcome.downloaded.push_back(entry->name);
  outcome.removed = plan.stray;
  outcome.download_bytes = progress.total;
  outcome.unchanged = list.files.size() - plan.changed.size();

  if (changes) {
    if (auto ok = check_running_if(check_running, folder, product); !ok) return fail(ok.error());
    if (sink) sink(progress::Applying{});
    std::vector<CommitItem> items;
    items.reserve(plan.changed.size());
    for (const FileEntry* entry : plan.changed) {
      CommitItem item{staged_path(folder, *entry), install_name(*entry)};
      const bool is_program = platform::equal_ignoring_ascii_case(item.install_name, program);
      if (auto ok = set_install_mode(item.staged_path, game_file(folder, item.install_name), is_program); !ok)
        return fail(ok.error());
      items.push_back(std::move(item));
    }
    if (auto ok = commit_staged(folder, items, plan.stray, hook); !ok) return fail(ok.error());
  }
  keep_program_executable(game_file(folder, program));
  if (auto ok = write_install_record(folder, product.id, list); !ok) return fail(ok.error());
  platform::remove_tree(staging_dir(folder));
  if (sink) sink(progress::Done{});
  return outcome;
}

}  // namespace qlm::core
