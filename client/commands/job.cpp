// `run_job`: install, update or repair one game while holding the job slot and the game's folder.
#include "client/commands/job.hpp"

#include "client/game_record.hpp"
#include "client/progress.hpp"
#include "client/settings.hpp"
#include "core/release.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBusy = "Something is already downloading.";
constexpr std::string_view kGameRuns = "Close the game first: updates and repairs wait until it isn't running.";

// Empties the slot when the job ends, whatever way it ends.
struct SlotClaim {
  App& app;
  ~SlotClaim() {
    std::lock_guard lock(app.job_slot.mutex);
    app.job_slot.value.reset();
  }
};

CommandResult run_job(shell::Host& host, App& app, const Json& args) {
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(product.error());
  if (is_game_running(app, (*product)->id)) return qlm::unexpected(error_from_text(kGameRuns));
  const bool repair = args["mode"].get_ref<const std::string&>() == "repair";

  auto control = core::new_job_control();
  control->limit.exchange(settings_limit(app));
  {
    std::lock_guard lock(app.job_slot.mutex);
    if (app.job_slot.value) return qlm::unexpected(error_from_text(kBusy));
    app.job_slot.value = control;
  }
  SlotClaim claim{app};
  // Once the job holds the game's folder, moving the game is refused; a move made just before the hold is
  // seen here, and the job takes the new folder instead.
  for (;;) {
    const fs::path folder = install_folder(app, **product);
    // Declared after the slot claim, so the folder is free again before the slot is.
    auto hold = hold_folder(app.folder_holds, folder, FolderUse::Job);
    if (!hold) return qlm::unexpected(error_from_text(hold_refusal(hold.error(), kGameRuns, kBusy)));
    if (install_folder(app, **product) != folder.native()) continue;
    // Installing over another game's record would take its place: that game could then be neither played
    // nor uninstalled.
    if (auto found = read_folder_record(folder, (*product)->id); found.other)
      return qlm::unexpected(error_from_text(folder_taken_text(*found.other, **product)));
    return run_job_blocking(host, **product, folder, control, repair);
  }
}

const CommandRegistration registration({"run_job", Runs::Task, {{"productId", ArgType::Text}, {"mode", ArgType::Text}}, run_job, &network_lane});

}  // namespace

JobResult JobResult::from(const core::InstallOutcome& outcome) {
  return JobResult{outcome.version, outcome.replaced.size(), outcome.download_bytes, outcome.removed.size()};
}

Json JobResult::json() const {
  Json r = Json::object();
  r["version"] = version;
  r["replaced"] = replaced;
  r["downloaded"] = downloaded;
  r["removed"] = removed;
  r["nothing"] = replaced == 0 && removed == 0;
  return r;
}

CommandResult run_job_blocking(shell::Host& host, const core::Product& product, const fs::path& folder,
                               const core::JobControlPtr& control, bool repair) {
  auto agent = core::download_agent();
  auto fetched = core::fetch_release_and_files(*agent, product);
  if (!fetched) return qlm::unexpected(error_from_core(std::move(fetched.error())));
  ProgressReporter reporter(host, product.id);
  auto outcome = core::run_install(*agent, product, folder, fetched->second, repair, *control, reporter.sink(),
                                   [](std::string_view) { return std::error_code(); }, true);
  if (!outcome) return qlm::unexpected(error_from_core(std::move(outcome.error())));
  return JobResult::from(*outcome).json();
}

}  // namespace qlm::client
