// `play`: starts an installed game in its folder, with a one-time sign-in hand-off when a player is signed
// in, and records its process so the other commands know it runs.
#include "client/command_table.hpp"
#include "client/game_record.hpp"
#include "client/settings.hpp"
#include "core/account.hpp"
#include "platform/process.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBusy = "Wait for the download to finish first.";

// Every successful `play` answers {"running": true}, whether it started the game now or it already ran.
struct PlayAnswer {
  Json json() const { return Json{{"running", true}}; }
};

CommandResult play_blocking(const std::string& refresh) {
  try {
    auto client = core::account_client();
    auto answer = core::account_handoff(client, refresh);
    if (!answer) return qlm::unexpected(error_from_core(std::move(answer.error())));
    return std::move(*answer);
  } catch (const std::exception& e) {
    return qlm::unexpected(error_from_text(e.what()));
  }
}

CommandResult play(shell::Host&, App& app, const Json& args) {
  auto found = find_product(args["productId"].get_ref<const std::string&>());
  if (!found) return qlm::unexpected(found.error());
  const core::Product& product = **found;
  {
    std::lock_guard lock(app.job_slot.mutex);
    if (app.job_slot.value) return qlm::unexpected(error_from_text(kBusy));
  }
  // From the running check until the process is recorded, a second `play` of this game waits here and
  // then finds it running, so one press too many never starts two copies.
  GameStart starting(app.folder_holds, product.id);
  if (is_game_running(app, product.id)) return PlayAnswer{}.json();

  const fs::path folder = install_folder(app, product);
  auto hold = hold_folder(app.folder_holds, folder, FolderUse::Play);
  if (!hold) return qlm::unexpected(error_from_text(hold_refusal(hold.error(), kBusy, kBusy)));
  if (auto record = read_folder_record(folder, product.id); record.other)
    return qlm::unexpected(error_from_text(folder_taken_text(*record.other, product)));
  // A commit cut short by a crash left two releases mixed: put the old one back before starting it. The
  // hold keeps any job out of the folder meanwhile, so the backup is no live commit's.
  if (!recover_interrupted_commit(folder))
    return qlm::unexpected(error_from_text("An update of the game was cut short. Choose Repair to put it right."));
  const fs::path program = folder / core::program_file_for(product, "windows");
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return qlm::unexpected(error_from_text("The game isn't in its folder. Choose Repair to put it back."));

  std::vector<std::string> arguments = core::launch_extra_args(product);
  std::optional<std::string> refresh;
  {
    std::lock_guard lock(app.session.mutex);
    if (app.session.value) refresh = app.session.value->refresh;
  }
  if (refresh) {
    // A failed hand-off only means the game starts without one.
    auto answer = play_blocking(*refresh);
    fs::path settings_dir;
    {
      std::lock_guard lock(app.settings_dir.mutex);
      settings_dir = app.settings_dir.value;
    }
    if (answer) {
      if (auto with = core::write_handoff_file(settings_dir, product.id, arguments, *answer)) arguments = std::move(*with);
    }
  }
  if (is_game_running(app, product.id)) return PlayAnswer{}.json();

  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto process = platform::start_process(argv, folder);
  if (!process)
    return qlm::unexpected(
        error_from_text("The game didn't start (" + process.error() + "). Choose Repair, then try again."));
  // A game recorded before is no longer watched; its handle, dropped outside the lock, still reaps it
  // when it ends.
  std::optional<RunningGame> replaced{RunningGame{product.id, std::move(*process)}};
  {
    std::lock_guard lock(app.running_game.mutex);
    std::swap(app.running_game.value, replaced);
  }
  return PlayAnswer{}.json();
}

const CommandRegistration registration({"play", Runs::Task, {{"productId", ArgType::Text}}, play, &network_lane});

}  // namespace

}  // namespace qlm::client
