// `sign_in`: e-mail, password and an optional two-step code; the sign-in is remembered or forgotten.
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "core/account.hpp"

namespace qlm::client {
namespace {

qlm::expected<core::Session, Json> sign_in_blocking(const std::string& email, const std::string& password,
                                                    const std::string& code) {
  const core::AccountClient client = core::account_client();
  auto session = core::account_login(client, email, password, code);
  if (!session) return qlm::unexpected(error_from_core(session.error()));
  return std::move(*session);
}

CommandResult run_sign_in(shell::Host& host, App& app, const Json& args) {
  const std::uint64_t sign_outs = app.sign_outs.load();
  auto session = sign_in_blocking(args["email"].get<std::string>(), args["password"].get<std::string>(),
                                  args["code"].get<std::string>());
  if (!session) return qlm::unexpected(session.error());
  const bool remember = args["remember"].get<bool>();
  const std::string refresh = session->refresh;

  // A sign-out while the service was asked wins: this sign-in then neither begins nor touches the
  // remembered sign-in. A session begun meanwhile (a restore, another sign-in) gives way to this later one.
  auto changes = lock_sign_in_changes();
  if (app.sign_outs.load() != sign_outs) return session_answer(read_session(app));
  Json answer = begin_session(host, app, std::move(*session));
  // In line before any later sign-out's removal; a failure or a keyring that does not answer is ignored.
  auto kept = remember ? remember_sign_in(app, refresh) : forget_remembered(app);
  changes.unlock();
  (void)wait_keyring(app, kept);
  return answer;
}

const CommandRegistration registration{{"sign_in",
                                        Runs::Task,
                                        {{"email", ArgType::Text},
                                         {"password", ArgType::Text},
                                         {"code", ArgType::Text},
                                         {"remember", ArgType::Bool}},
                                        run_sign_in,
                                        &network_lane}};

}  // namespace
}  // namespace qlm::client
