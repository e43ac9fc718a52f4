// Short commands about the launcher itself: its version and notices, restarting it, the running job's
// control, and whether a game it started still runs.
#include "client/command_table.hpp"
#include "core/build_config.hpp"

namespace qlm::client {
namespace {

// The launcher's own version, its one-shot note (taken: the next call gives null) and the version it
// updated itself to during this run.
struct ClientInfo {
  std::string version;
  std::optional<std::string> note;
  std::optional<std::string> updated;

  Json json() const {
    Json info = Json::object();
    info["version"] = version;
    info["note"] = note ? Json(*note) : Json(nullptr);
    info["updated"] = updated ? Json(*updated) : Json(nullptr);
    return info;
  }
};

CommandResult client_info(shell::Host&, App& app, const Json&) {
  ClientInfo info{std::string(core::build::client_version()), std::nullopt, std::nullopt};
  {
    std::lock_guard l(app.notice.mutex);
    info.note.swap(app.notice.value);
  }
  {
    std::lock_guard l(app.updated_version.mutex);
    info.updated = app.updated_version.value;
  }
  return info.json();
}

CommandResult restart_client(shell::Host& host, App& app, const Json&) {
  bool busy;
  {
    std::lock_guard l(app.job_slot.mutex);
    busy = app.job_slot.value != nullptr;
  }
  if (busy) return qlm::unexpected(error_from_text("Wait for the download to finish first."));
  host.restart();
  return nullptr;  // not reached: the process has ended
}

CommandResult job_control(shell::Host&, App& app, const Json& args) {
  const auto& action = args["action"].get_ref<const std::string&>();
  std::lock_guard l(app.job_slot.mutex);
  if (auto& job = app.job_slot.value) {
    if (action == "pause")
      job->pause();
    else if (action == "resume")
      job->resume();
    else if (action == "stop")
      job->stop();
  }
  return nullptr;
}

CommandResult game_running(shell::Host&, App& app, const Json& args) {
  return is_game_running(app, args["productId"].get_ref<const std::string&>());
}

const CommandRegistration info_registration{{"client_info", Runs::Inline, {}, &client_info}};
const CommandRegistration restart_registration{{"restart_client", Runs::Inline, {}, &restart_client}};
const CommandRegistration job_control_registration{
    {"job_control", Runs::Inline, {{"action", ArgType::Text}}, &job_control}};
const CommandRegistration game_running_registration{
    {"game_running", Runs::Inline, {{"productId", ArgType::Text}}, &game_running}};

}  // namespace
}  // namespace qlm::client
