#pragma once
// Putting staged files in place. Every old file is first moved into .qlm-launcher/backup, so a failed
// commit can be rolled back and a crashed one finished or undone by the next run.
#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/job.hpp"

namespace qlm::core {

struct CommitItem {
  std::filesystem::path staged_path;  // the verified copy in the staging folder
  std::string install_name;           // where it goes, relative to the game folder
};

// Moves each item into place and each stray pack into the backup, then marks the commit done.
// A failure rolls everything back: CommitFailed; Io when the backup folder cannot be made.
Status commit_staged(const std::filesystem::path& game, std::span<const CommitItem> items,
                     std::span<const std::string> stray, const ReplaceHook& hook);

// Finishes a commit that completed (deletes its backup) or undoes one that was interrupted (puts
// every backed-up file back).
Status recover_backup(const std::filesystem::path& game);

}  // namespace qlm::core
