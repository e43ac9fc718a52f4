#pragma once
// Comparing a release's file list with what a game folder holds: which files must change, which of
// those must be downloaded, and which pack files the list no longer names.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/expected.hpp"
#include "core/file_list.hpp"
#include "core/job.hpp"

namespace qlm::core {

// Points into the FileList it was made from and must not outlive it.
struct Plan {
  std::vector<const FileEntry*> changed;  // list order
  std::vector<const FileEntry*> fetch;    // changed entries without a good staged copy, list order
  std::vector<std::string> stray;         // "packs/<name>", sorted by bytes
};

enum class PlanState : int { Install = 0, Update = 1, Repair = 2, Ready = 3 };

// "install", "update", "repair", "ready".
std::string_view plan_state_word(PlanState state);

inline constexpr std::uint64_t disk_space_margin = 50'000'000;

Result<Plan> plan_install(const std::filesystem::path& game, const FileList& list, bool repair,
                          const JobControl& control, const ProgressSink& sink);
Result<std::string> hash_file(const std::filesystem::path& path, const JobControl& control);
PlanState classify_plan(const std::filesystem::path& game, const FileList& list, const Plan& plan);
Result<bool> record_if_current(const std::filesystem::path& game, std::string_view product_id,
                               const FileList& list, const Plan& plan);
std::uint64_t disk_space_needed(const Plan& plan);
qlm::expected<std::uint64_t, std::error_code> volume_free_space(const std::filesystem::path& path);

}  // namespace qlm::core
