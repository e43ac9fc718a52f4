#include "client/session.hpp"

#include <utility>

#include "client/friends.hpp"
#include "core/build_config.hpp"

namespace qlm::client {
namespace {

// A friends thread waiting out a failure checks the generation under this lock, so taking it after the
// change cannot miss that thread's wait.
void wake_friends_threads(App& app) {
  { std::lock_guard lock(app.friends_threads.mutex); }
  app.friends_threads.changed.notify_all();
}

Json answer_for(const core::Session& session) { return SessionAnswer{session.handle}.json(); }

}  // namespace

SessionView read_session(App& app) {
  SessionView view;
  std::lock_guard lock(app.session.mutex);
  if (app.session.value) {
    view.handle = app.session.value->handle;
    view.refresh = app.session.value->refresh;
  }
  // Read under the lock that guards every change of it, so it belongs to the session just seen.
  view.generation = app.session_generation.load();
  return view;
}

Json session_answer(const SessionView& view) {
  if (!view.handle) return nullptr;
  return SessionAnswer{*view.handle}.json();
}

Json begin_session(shell::Host& host, App& app, core::Session session) {
  Json answer = answer_for(session);
  std::uint64_t generation;
  {
    std::lock_guard lock(app.session.mutex);
    app.session.value = std::move(session);
    generation = ++app.session_generation;
  }
  wake_friends_threads(app);
  start_friends_thread(host, generation);
  return answer;
}

std::optional<Json> begin_session(shell::Host& host, App& app, core::Session session,
                                  std::uint64_t generation) {
  Json answer = answer_for(session);
  std::uint64_t now;
  {
    std::lock_guard lock(app.session.mutex);
    if (app.session_generation.load() != generation) return std::nullopt;
    app.session.value = std::move(session);
    now = ++app.session_generation;
  }
  wake_friends_threads(app);
  start_friends_thread(host, now);
  return answer;
}

bool end_session(App& app, std::optional<std::uint64_t> generation) {
  {
    std::lock_guard lock(app.session.mutex);
    if (generation && app.session_generation.load() != *generation) return false;
    app.session.value.reset();
    ++app.session_generation;
  }
  wake_friends_threads(app);
  return true;
}

bool replace_session(App& app, core::Session session, std::uint64_t generation) {
  std::lock_guard lock(app.session.mutex);
  if (app.session_generation.load() != generation || !app.session.value) return false;
  app.session.value = std::move(session);
  return true;
}

std::unique_ptr<platform::CredentialEntry> credential_entry(App& app) {
  if (!app.credentials) return nullptr;
  auto entry = app.credentials->entry(core::build::credential_service(), core::build::credential_account());
  if (!entry) return nullptr;
  return std::move(*entry);
}

std::unique_lock<std::mutex> lock_sign_in_changes() {
  static std::mutex changes;
  return std::unique_lock(changes);
}

}  // namespace qlm::client
