// `appeal`: the location check with the player's phone. A check reported done renews the session, whose
// pass carries the region claims that decide the casino products.
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "core/account.hpp"

namespace qlm::client {
namespace {

// The service's answers, passed to the page unchanged. To a begin (`action` ""): the page reads `link`,
// `code` and `minutes`. To "status": the page reads `state` and `open`; the launcher reads only `state`.
using AppealTicket = Json;
using AppealStatus = Json;

bool check_done(const AppealStatus& answer) {
  const auto state = answer.find("state");
  return state != answer.end() && *state == Json("done");
}

struct AppealOutcome {
  Json answer;  // an AppealTicket or an AppealStatus
  std::optional<core::Session> renewed;
};

qlm::expected<AppealOutcome, Json> appeal_blocking(const std::string& refresh, const std::string& action) {
  const core::AccountClient client = core::account_client();
  auto answer = core::account_locate(client, refresh, action);
  if (!answer) return qlm::unexpected(error_from_core(answer.error()));
  AppealOutcome outcome{std::move(*answer), std::nullopt};
  if (check_done(outcome.answer)) {
    // A failed renewal keeps the old pass; the answer still goes to the page.
    if (auto session = core::account_refresh(client, refresh)) outcome.renewed = std::move(*session);
  }
  return outcome;
}

CommandResult run_appeal(shell::Host&, App& app, const Json& args) {
  const SessionView seen = read_session(app);
  if (!seen.refresh) return qlm::unexpected(error_from_core(core::CoreError::signed_out("Sign in first.")));

  auto outcome = appeal_blocking(*seen.refresh, args["action"].get<std::string>());
  // Never ends the session, even on a 401: the page decides what to show.
  if (!outcome) return qlm::unexpected(outcome.error());
  // Stored before answering, so a product list asked for on "done" already sees the new pass.
  if (outcome->renewed) replace_session(app, std::move(*outcome->renewed), seen.generation);
  return std::move(outcome->answer);
}

const CommandRegistration registration{{"appeal", Runs::Task, {{"action", ArgType::Text}}, run_appeal, &network_lane}};

}  // namespace
}  // namespace qlm::client
