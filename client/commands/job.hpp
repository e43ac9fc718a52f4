#pragma once
// Installs, updates and repairs: the one job that may run at a time, claimed through `App::job_slot`.
#include <cstdint>
#include <filesystem>
#include <string>

#include "client/command_table.hpp"
#include "core/install.hpp"

namespace qlm::client {

// The answer of `run_job`.
struct JobResult {
  std::string version;
  std::uint64_t replaced = 0;
  std::uint64_t downloaded = 0;  // planned compressed bytes of the fetched entries, not a file count
  std::uint64_t removed = 0;

  static JobResult from(const core::InstallOutcome& outcome);
  Json json() const;
};

CommandResult run_job_blocking(shell::Host& host, const core::Product& product,
                               const std::filesystem::path& folder, const core::JobControlPtr& control,
                               bool repair);

}  // namespace qlm::client
