// `friends`: one friends action at the account service; its roster goes to the page unchanged.
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "core/account.hpp"

namespace qlm::client {
namespace {

qlm::expected<Json, Json> friends_blocking(const std::string& refresh, const std::string& action,
                                           const Json& args) {
  const core::AccountClient client = core::account_client();
  auto answer = core::account_friends(client, refresh, action, args);
  if (!answer) return qlm::unexpected(error_from_core(answer.error()));
  return std::move(*answer);
}

CommandResult run_friends(shell::Host&, App& app, const Json& args) {
  const SessionView seen = read_session(app);
  if (!seen.refresh)
    return qlm::unexpected(error_from_core(core::CoreError::signed_out("Sign in to see your friends.")));

  auto roster = friends_blocking(*seen.refresh, args["action"].get<std::string>(), args["args"]);
  if (roster) return std::move(*roster);
  // The page learns of the ended session from the rejection; no event, and the remembered sign-in stays.
  if (roster.error().value("signed_out", false)) end_session(app, seen.generation);
  return qlm::unexpected(roster.error());
}

const CommandRegistration registration{
    {"friends", Runs::Task, {{"action", ArgType::Text}, {"args", ArgType::Any}}, run_friends, &network_lane}};

}  // namespace
}  // namespace qlm::client
