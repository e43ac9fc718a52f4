// `sign_out`: forget the remembered sign-in and end the session; the account service is not told.
#include "client/command_table.hpp"
#include "client/session.hpp"

namespace qlm::client {
namespace {

CommandResult run_sign_out(shell::Host&, App& app, const Json&) {
  auto changes = lock_sign_in_changes();
  ++app.sign_outs;
  if (auto entry = credential_entry(app)) (void)entry->remove();
  end_session(app);
  return nullptr;
}

const CommandRegistration registration{{"sign_out", Runs::Inline, {}, run_sign_out}};

}  // namespace
}  // namespace qlm::client
