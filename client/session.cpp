#include "client/session.hpp"

#include <exception>
#include <functional>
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

// Runs `op` on the entry, on the keyring thread. The call holds the store, never the App.
template <class T>
std::shared_future<qlm::expected<T, std::string>> keyring_call(
    App& app, std::function<qlm::expected<T, std::string>(platform::CredentialStore*)> op) {
  auto promise = std::make_shared<std::promise<qlm::expected<T, std::string>>>();
  std::shared_future<qlm::expected<T, std::string>> result = promise->get_future().share();
  app.keyring.post([store = app.credentials, promise, op = std::move(op)] {
    try {
      promise->set_value(op(store.get()));
    } catch (const std::exception& e) {
      promise->set_value(qlm::unexpected(std::string(e.what())));
    }
  });
  return result;
}

std::unique_ptr<platform::CredentialEntry> entry_of(platform::CredentialStore* store) {
  if (!store) return nullptr;
  auto entry = store->entry(core::build::credential_service(), core::build::credential_account());
  if (!entry) return nullptr;
  return std::move(*entry);
}

const std::string no_answer_text = "the keyring did not answer";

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

std::unique_ptr<platform::CredentialEntry> credential_entry(App& app) { return entry_of(app.credentials.get()); }


void read_remembered_early(App& app) {
  const std::uint64_t generation = app.session_generation.load();
  if (app.keyring.pending_read(generation)) return;
  auto result = keyring_call<std::string>(app, [](platform::CredentialStore* store) -> RememberedRead {
    auto entry = entry_of(store);
    if (!entry) return qlm::unexpected(std::string("no credential entry"));
    return entry->read();
  });
  app.keyring.set_pending_read({generation, std::move(result)});
}

std::optional<RememberedRead> read_remembered(App& app, std::uint64_t generation) {
  auto read = app.keyring.pending_read(generation);
  if (!read) {
    read_remembered_early(app);
    read = app.keyring.pending_read(generation);
    if (!read) return std::nullopt;  // the generation moved on meanwhile; the caller's answer is stale anyway
  }
  // Counted from this look, not from when the read was asked: the page's one look comes a while after the
  // start, and a keyring slow at the start deserves the whole wait.
  if (read->result.wait_for(app.keyring.read_patience) != std::future_status::ready) return std::nullopt;
  // Taken: a later look asks the store again.
  app.keyring.clear_pending_read();
  return read->result.get();
}

KeyringDone forget_remembered(App& app) {
  return keyring_call<void>(app, [](platform::CredentialStore* store) -> qlm::expected<void, std::string> {
    auto entry = entry_of(store);
    if (!entry) return {};
    return entry->remove();
  });
}

KeyringDone remember_sign_in(App& app, std::string refresh) {
  return keyring_call<void>(
      app, [refresh = std::move(refresh)](platform::CredentialStore* store) -> qlm::expected<void, std::string> {
        auto entry = entry_of(store);
        if (!entry) return {};
        return entry->write(refresh);
      });
}

qlm::expected<void, std::string> wait_keyring(App& app, const KeyringDone& done) {
  if (done.wait_for(app.keyring.patience) != std::future_status::ready) return qlm::unexpected(no_answer_text);
  return done.get();
}

std::unique_lock<std::mutex> lock_sign_in_changes() {
  static std::mutex changes;
  return std::unique_lock(changes);
}

}  // namespace qlm::client
