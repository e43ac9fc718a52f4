#pragma once
// Installs, updates and repairs a product in a game folder from a verified file list: plan, fetch with
// resume, unpack and verify into the staging area, then put everything in place in one commit. The
// game's own files change only inside that commit.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/file_list.hpp"
#include "core/http.hpp"
#include "core/job.hpp"
#include "core/product.hpp"

namespace qlm::core {

struct InstallOutcome {
  std::string version;
  std::vector<std::string> replaced;    // listed names of the changed entries, in list order
  std::vector<std::string> downloaded;  // listed names of the fetched entries, in list order
  std::vector<std::string> removed;     // stray packs moved away, sorted
  std::uint64_t download_bytes = 0;     // sum of `zsize` over the fetched entries
  std::uint64_t unchanged = 0;          // entries that were already right

  bool operator==(const InstallOutcome&) const = default;
};

// `repair` switches off the pack index when planning; `check_running` refuses while the product's
// program is open (the launcher's own update passes false).
Result<InstallOutcome> run_install(Agent& agent, const Product& product, const std::filesystem::path& folder,
                                   const FileList& list, bool repair, const JobControl& control,
                                   const ProgressSink& sink, const ReplaceHook& hook, bool check_running);

// Where a fetched entry's compressed download is kept between runs, named by content so it is never
// resumed into another file's data.
std::filesystem::path partial_download_path(const std::filesystem::path& folder, const FileEntry& entry);

// Where an entry is decompressed before it becomes its staged copy. It lies in a folder of its own, out
// of reach of every staged copy, so no entry name (`x.part` next to `x`) can collide with it.
std::filesystem::path unpack_target_path(const std::filesystem::path& folder, const FileEntry& entry);

// The address of an entry's compressed file on the product's download server.
std::string download_address(const Product& product, const FileEntry& entry);

// The same path with ".part" appended to its last component.
std::filesystem::path with_part_suffix(const std::filesystem::path& path);

}  // namespace qlm::core
