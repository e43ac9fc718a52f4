// `session`: the session already held, or the remembered sign-in brought back.
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "core/account.hpp"

namespace qlm::client {
namespace {

qlm::expected<core::Session, Json> session_blocking(const std::string& refresh) {
  const core::AccountClient client = core::account_client();
  auto session = core::account_refresh(client, refresh);
  if (!session) return qlm::unexpected(error_from_core(session.error()));
  return std::move(*session);
}

CommandResult run_session(shell::Host& host, App& app, const Json&) {
  const SessionView seen = read_session(app);
  if (seen.handle) return session_answer(seen);
  if (app.nothing_remembered_at.load() == seen.generation) return nullptr;

  // A keyring that has not answered in time counts as nothing remembered, so the page's start goes on;
  // its answer is kept for the next look.
  auto secret_read = read_remembered(app, seen.generation);
  if (!secret_read) return nullptr;
  auto secret = std::move(*secret_read);
  if (!secret) {
    app.nothing_remembered_at = seen.generation;
    return nullptr;
  }

  auto restored = session_blocking(*secret);
  if (!restored && !restored.error().value("signed_out", false)) return qlm::unexpected(restored.error());

  // A sign-out or sign-in while the service was asked decides; the restore then changes nothing.
  auto changes = lock_sign_in_changes();
  if (restored) {
    if (auto answer = begin_session(host, app, std::move(*restored), seen.generation)) return *answer;
    return session_answer(read_session(app));
  }
  if (app.session_generation.load() != seen.generation) return session_answer(read_session(app));
  // The service refused the remembered token: forget it (a failure changes nothing here).
  auto forgotten = forget_remembered(app);
  app.nothing_remembered_at = seen.generation;
  changes.unlock();
  (void)wait_keyring(app, forgotten);
  return nullptr;
}

// Answering the session already held needs no network; only bringing a remembered sign-in back does.
Lane session_lane(App& app) { return read_session(app).handle ? Lane::Local : Lane::Network; }

const CommandRegistration registration{{"session", Runs::Task, {}, run_session, &session_lane}};

}  // namespace
}  // namespace qlm::client
