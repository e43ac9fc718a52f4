#pragma once
// Installs, updates and repairs: the one job that may run at a time, claimed through `App::job_slot`.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "client/command_table.hpp"
#include "core/install.hpp"

namespace qlm::client {

// The job's rate limit in bytes per second from the settings' `limit_kb`; 0 (none) unless it is a JSON
// non-negative integer.
std::uint64_t job_limit(const Json& settings);

Json job_result(const core::InstallOutcome& outcome);

CommandResult run_job_blocking(shell::Host& host, const core::Product& product,
                               const std::filesystem::path& folder, const core::JobControlPtr& control,
                               bool repair);

// Runs a command's blocking work; an unexpected fault becomes a rejection with its description instead of
// escaping the task.
CommandResult guarded(const std::function<CommandResult()>& work);

}  // namespace qlm::client
