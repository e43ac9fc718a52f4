// `sign_out`: forget the remembered sign-in and end the session; the account service is not told. It runs
// off the window's thread, since the keyring may take long to answer or never answer.
#include "client/command_table.hpp"
#include "client/session.hpp"

namespace qlm::client {
namespace {

CommandResult run_sign_out(shell::Host&, App& app, const Json&) {
  auto changes = lock_sign_in_changes();
  ++app.sign_outs;
  // In line after any sign-in's write, so nothing written before this sign-out outlives it.
  auto forgotten = forget_remembered(app);
  end_session(app);
  changes.unlock();
  auto removed = wait_keyring(app, forgotten);
  // The session has ended all the same; on a shared computer the player must know that the next start
  // would sign them back in.
  if (!removed)
    return qlm::unexpected(error_from_text("You're signed out, but the keyring couldn't forget your saved sign-in (" +
                                           removed.error() + "), so the next start may sign you in again."));
  return nullptr;
}

const CommandRegistration registration{{"sign_out", Runs::Task, {}, run_sign_out}};

}  // namespace
}  // namespace qlm::client
