/*
 * Runs the launcher's own update once. It recovers any interrupted commit in its folder, waits,
 * asks whether a newer release exists, installs it with the game installer and reports each stage
 * through `client_update` events. The ready event says whether the launcher is idle: no job holds
 * the slot and no game runs.
 */
#include "client/self_update.hpp"

#include <thread>

#include "client/setup.hpp"
#include "core/build_config.hpp"
#include "core/commit.hpp"
#include "core/install.hpp"
#include "core/registry.hpp"
#include "core/release.hpp"

namespace qlm::client {

using shell::Json;

namespace {

// The `client_update` payloads, one per stage.
struct ClientUpdateEvent {
  static Json downloading(const std::string& version) { return Json{{"stage", "downloading"}, {"version", version}}; }
  static Json failed(const std::string& message) { return Json{{"stage", "failed"}, {"message", message}}; }
  static Json ready(const std::string& version, bool idle) {
    return Json{{"stage", "ready"}, {"version", version}, {"idle", idle}};
  }
};

void update_once(shell::Host& host, App& app, const std::filesystem::path& folder, std::chrono::milliseconds delay) {
  (void)core::recover_backup(folder);
  std::this_thread::sleep_for(delay);

  auto agent = core::download_agent();
  const core::Product product = core::client_product();
  auto newer = core::fetch_update_if_newer(*agent, product, core::build::client_version());
  // A failed check and a check that finds no newer release both end here quietly; neither tells
  // the page.
  if (!newer || !*newer) return;
  const auto& [release, list] = **newer;
  host.emit("client_update", ClientUpdateEvent::downloading(release.version));

  // Its own control, out of the job slot: nothing can pause or stop the launcher's update.
  auto control = core::new_job_control();
  auto outcome = core::run_install(*agent, product, folder, list, false, *control, [](const core::Progress&) {},
                                   [](std::string_view) { return std::error_code(); }, false);
  if (!outcome) {
    host.emit("client_update", ClientUpdateEvent::failed(core::core_error_text(outcome.error())));
    return;
  }
  // An install that replaced and removed nothing changed no file, so no version is recorded and no
  // ready event goes out.
  if (outcome->replaced.empty() && outcome->removed.empty()) return;

  // The uninstall entry's version is rewritten only when the entry already exists, so no entry is
  // created here.
  if (core::registry_read_user_string(launcher_uninstall_key, "DisplayVersion"))
    (void)core::registry_write_user_string(launcher_uninstall_key, "DisplayVersion", release.version);
  {
    std::lock_guard lock(app.updated_version.mutex);
    app.updated_version.value = release.version;
  }
  // The two locks are taken one after the other, never together; the running game is checked only
  // when no job holds the slot.
  bool idle;
  {
    std::lock_guard lock(app.job_slot.mutex);
    idle = app.job_slot.value == nullptr;
  }
  if (idle) {
    std::lock_guard lock(app.running_game.mutex);
    idle = !app.running_game.value.has_value();
  }
  host.emit("client_update", ClientUpdateEvent::ready(release.version, idle));
}

}  // namespace

void client_self_update(shell::Host& host, App& app, const std::filesystem::path& folder,
                        std::chrono::milliseconds delay) {
  // A detached thread: a fault must end the attempt, not the launcher.
  try {
    update_once(host, app, folder, delay);
  } catch (...) {
  }
}

namespace {
// Registered during static initialisation; the callback runs the update against the host's App.
const SelfUpdateRegistration registration([](shell::Host& host, std::filesystem::path folder) {
  client_self_update(host, host.state<App>(), folder);
});
}  // namespace

}  // namespace qlm::client
