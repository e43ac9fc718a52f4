#pragma once
// The held account session and the remembered sign-in. `session_generation` moves on every begin and end
// under the session lock, so code that read a generation with the refresh token can tell whether the
// session it acted for is still the current one.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/app.hpp"
#include "client/session_keyring.hpp"
#include "core/account.hpp"
#include "platform/credential_store.hpp"
#include "shell/host.hpp"

namespace qlm::client {

// What one look under the session lock saw.
struct SessionView {
  std::optional<std::string> handle;  // none when no session is held
  std::optional<std::string> refresh;
  std::uint64_t generation = 0;
};
SessionView read_session(App& app);

// The answer of `session` and `sign_in`: the held session's handle ("" when the service gave none).
struct SessionAnswer {
  std::string handle;
  Json json() const { return Json{{"handle", handle}}; }
};

// The `SessionAnswer` of the held session, or null when nobody is signed in.
Json session_answer(const SessionView& view);

// Holds the session, moves the generation on and starts the session's friends thread. Answers
// {"handle": ...}.
Json begin_session(shell::Host& host, App& app, core::Session session);
// The same, only while the generation is still `generation`; none (and nothing done) once it moved on.
std::optional<Json> begin_session(shell::Host& host, App& app, core::Session session,
                                  std::uint64_t generation);

// Forgets the session and moves the generation on, also when none was held. Given a generation, only
// while it is still current. True when it ended the session.
bool end_session(App& app, std::optional<std::uint64_t> generation = std::nullopt);

// Puts a renewed session in place of the held one while the generation is still `generation`; the
// generation stays and the friends thread goes on.
bool replace_session(App& app, core::Session session, std::uint64_t generation);

// The remembered sign-in's entry in the credential store; none when the store refuses to make one. It
// calls the store on the calling thread: commands use the calls below instead.
std::unique_ptr<platform::CredentialEntry> credential_entry(App& app);

// The remembered sign-in through the App's keyring thread (client/session_keyring.hpp). A command waits
// for its call at most the keyring's `patience` (`read_patience` for the read); the call itself goes on and
// keeps its place in line.
// Starts reading the remembered sign-in at the current generation, so that the page's first `session`
// finds it read however slowly the keyring answers.
void read_remembered_early(App& app);
// The remembered refresh token as read at `generation` (a read asked earlier at that generation is
// used); an error text when no entry can be made, nothing is stored or it cannot be read. None when the
// keyring has not answered within its `read_patience` of this call.
std::optional<RememberedRead> read_remembered(App& app, std::uint64_t generation);
// Take their place in line at once; wait for the answer with `wait_keyring`.
using KeyringDone = std::shared_future<qlm::expected<void, std::string>>;
KeyringDone forget_remembered(App& app);  // nothing stored, or no entry to be had, is no failure
KeyringDone remember_sign_in(App& app, std::string refresh);
qlm::expected<void, std::string> wait_keyring(App& app, const KeyringDone& done);

// Held while the remembered sign-in and the session change together, so a sign-out cannot fall between
// a sign-in's check of the generation and its write of the secret. Taken before the session lock, never
// across a network call.
std::unique_lock<std::mutex> lock_sign_in_changes();

}  // namespace qlm::client
