#pragma once
// Installs, updates and repairs: the one job that may run at a time, claimed through `App::job_slot`.
#include <cstdint>
#include <filesystem>

#include "client/command_table.hpp"
#include "core/install.hpp"

namespace qlm::client {

Json job_result(const core::InstallOutcome& outcome);

CommandResult run_job_blocking(shell::Host& host, const core::Product& product,
                               const std::filesystem::path& folder, const core::JobControlPtr& control,
                               bool repair);

}  // namespace qlm::client
