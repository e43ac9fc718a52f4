// `status`: what the dock of one game must offer, from its current release and its folder.
#include <numeric>

#include "client/command_table.hpp"
#include "client/game_record.hpp"
#include "client/settings.hpp"
#include "core/game_folder.hpp"
#include "core/plan.hpp"
#include "core/release.hpp"
#include "platform/fs.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

namespace {

// What the dock of one game must offer. A game with no release yet answers only {"state": "coming"}.
struct StatusAnswer {
  std::string state;
  bool busy = false;
  std::string version;
  std::optional<std::string> installed;
  std::string notes;
  std::uint64_t size = 0;
  std::uint64_t download = 0;
  std::uint64_t files = 0;
  std::string folder;
  bool can_uninstall = false;

  static Json coming() { return Json{{"state", "coming"}}; }

  Json json() const {
    Json answer = Json::object();
    answer["state"] = state;
    answer["busy"] = busy;
    answer["version"] = version;
    answer["installed"] = installed ? Json(*installed) : Json(nullptr);
    answer["notes"] = notes;
    answer["size"] = size;
    answer["download"] = download;
    answer["files"] = files;
    answer["folder"] = folder;
    answer["can_uninstall"] = can_uninstall;
    return answer;
  }
};

CommandResult status_blocking(FolderHolds& holds, const core::Product& product, const fs::path& folder,
                              bool running, bool busy) {
  // The dock waits for this answer: a server that does not answer costs one wait, never a second try.
  auto agent = core::check_agent();
  auto fetched = core::fetch_release_and_files(*agent, product);
  if (!fetched) {
    if (fetched.error().kind == core::ErrorKind::NotReleased) return StatusAnswer::coming();
    return qlm::unexpected(error_from_core(std::move(fetched.error())));
  }
  const auto& [release, list] = *fetched;
  // A commit cut short by a crash is undone before the folder is judged, unless a job or an uninstall
  // holds the folder (a job's own commit looks the same). Undone or not, the game is not playable then.
  bool unrecovered = false;
  if (auto hold = hold_for_record(holds, folder)) unrecovered = !recover_interrupted_commit(folder);
  auto control = core::new_job_control();
  auto plan = core::plan_install(folder, list, false, *control, [](const core::Progress&) {});
  if (!plan) return qlm::unexpected(error_from_core(std::move(plan.error())));
  // Another game's record means this game is not installed here, and it is never written over.
  const FolderRecord before = read_folder_record(folder, product.id);
  // A job or an uninstall of this folder writes (or removes) the record itself; writing it beside them
  // would race their own write of the same temporary file.
  if (!before.other) {
    if (auto hold = hold_for_record(holds, folder)) {
      auto recorded = core::record_if_current(folder, product.id, list, *plan);
      if (!recorded) return qlm::unexpected(error_from_core(std::move(recorded.error())));
    }
  }
  const FolderRecord after = read_folder_record(folder, product.id);
  std::string word;
  if (after.other)
    word = "install";
  else if (unrecovered)
    word = "repair";
  else
    word = core::plan_state_word(core::classify_plan(folder, list, *plan));
  const auto& record = after.own;
  const bool can_uninstall = record ? true : !after.other && core::has_unfinished_download(folder);

  StatusAnswer answer;
  answer.state = running ? "running" : word;
  answer.busy = busy;
  answer.version = release.version;
  if (record) answer.installed = record->list.version;
  answer.notes = release.notes;
  answer.size = std::accumulate(list.files.begin(), list.files.end(), std::uint64_t{0},
                                [](std::uint64_t sum, const core::FileEntry& e) { return sum + e.size; });
  answer.download = std::accumulate(plan->fetch.begin(), plan->fetch.end(), std::uint64_t{0},
                                    [](std::uint64_t sum, const core::FileEntry* e) { return sum + e->zsize; });
  answer.files = plan->fetch.size();
  answer.folder = platform::path_text(folder);
  answer.can_uninstall = can_uninstall;
  return answer.json();
}

CommandResult status(shell::Host&, App& app, const Json& args) {
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(product.error());
  const fs::path folder = install_folder(app, **product);
  const bool running = is_game_running(app, (*product)->id);
  bool busy;
  {
    std::lock_guard lock(app.job_slot.mutex);
    busy = app.job_slot.value != nullptr;
  }
  return status_blocking(app.folder_holds, **product, folder, running, busy);
}

const CommandRegistration registration({"status", Runs::Task, {{"productId", ArgType::Text}}, status, &network_lane});

}  // namespace

}  // namespace qlm::client
