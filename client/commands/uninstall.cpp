// `uninstall`: removes exactly what the launcher installed in a game's folder, never while a job, a
// starting game or another uninstall holds that folder.
#include "client/command_table.hpp"
#include "client/game_record.hpp"
#include "client/settings.hpp"
#include "core/game_folder.hpp"
#include "core/uninstall.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBusy = "Wait for the download to finish or stop it first.";
constexpr std::string_view kGameRuns = "Close the game first.";

// The answer of `uninstall`. `unfinished` is only present, and true, after an unfinished download was
// removed instead of an install.
struct UninstallResult {
  std::uint64_t removed = 0;
  std::vector<std::string> left;
  bool unfinished = false;

  Json json() const {
    Json answer = Json::object();
    answer["removed"] = removed;
    answer["left"] = left;
    if (unfinished) answer["unfinished"] = true;
    return answer;
  }
};

CommandResult uninstall_blocking(const fs::path& folder, const core::Product& product) {
  if (!core::check_not_running(folder, product)) return qlm::unexpected(error_from_text(kGameRuns));
  const FolderRecord found = read_folder_record(folder, product.id);
  if (found.own) {
    auto report = core::uninstall_product(folder, found.own->list);
    if (!report) return qlm::unexpected(error_from_core(std::move(report.error())));
    return UninstallResult{report->removed.size(), report->left, false}.json();
  }
  // Another game's files, and its unfinished downloads, are not this game's to remove.
  if (found.other)
    return qlm::unexpected(error_from_text("This folder holds " + product_name(*found.other) + ", not " +
                                           product.name + ", so nothing was removed."));
  // Without a readable record the launcher cannot tell what it installed: removing only the unfinished
  // download would leave every game file and still answer success.
  if (found.unreadable)
    return qlm::unexpected(error_from_text("The install record in this folder can't be read, so nothing was removed."));
  if (core::has_unfinished_download(folder)) {
    auto report = core::discard_unfinished(folder);
    if (!report) return qlm::unexpected(error_from_core(std::move(report.error())));
    return UninstallResult{0, report->left, true}.json();
  }
  return qlm::unexpected(
      error_from_text("The Quillmar client didn't install a game in this folder, so it removed nothing."));
}

CommandResult uninstall(shell::Host&, App& app, const Json& args) {
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(product.error());
  {
    std::lock_guard lock(app.job_slot.mutex);
    if (app.job_slot.value) return qlm::unexpected(error_from_text(kBusy));
  }
  if (is_game_running(app, (*product)->id)) return qlm::unexpected(error_from_text(kGameRuns));
  const fs::path folder = install_folder(app, **product);
  // The slot only tells of a job that was running before this point; the hold also keeps a job, a game
  // start or a second uninstall of this folder from starting while the files go.
  auto hold = hold_folder(app.folder_holds, folder, FolderUse::Uninstall);
  if (!hold) return qlm::unexpected(error_from_text(hold_refusal(hold.error(), kGameRuns, kBusy)));
  return uninstall_blocking(folder, **product);
}

const CommandRegistration registration({"uninstall", Runs::Task, {{"productId", ArgType::Text}}, uninstall});

}  // namespace

}  // namespace qlm::client
