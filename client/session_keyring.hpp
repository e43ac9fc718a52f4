#pragma once
// The remembered sign-in's calls to the credential store run on one thread of their own, in the order they
// were asked. A keyring that never answers (each call then waits out the session bus's time-out) holds up
// that thread only: a command waits for its call at most a moment and goes on without it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace qlm::client {

using RememberedRead = qlm::expected<std::string, std::string>;

class KeyringCalls {
 public:
  KeyringCalls();
  // The thread finishes the calls already asked and ends; nobody waits for it.
  ~KeyringCalls();
  KeyringCalls(const KeyringCalls&) = delete;
  KeyringCalls& operator=(const KeyringCalls&) = delete;

  // How long a command waits for its call before it goes on without the answer.
  std::chrono::milliseconds patience{3'000};
  // How long `session` waits for the remembered sign-in, counted from its own call. The page asks once, a
  // while after the start; a keyring still busy at a desktop sign-in gets this long from then, and one
  // that never answers still lets the games show soon after the start.
  std::chrono::milliseconds read_patience{5'000};

  // Runs `call` after every call asked before it. `call` must not hold the App: it may outlive it.
  void post(std::function<void()> call);

  // The read of the remembered sign-in asked at `generation` and not yet taken, if any.
  struct Read {
    std::uint64_t generation = 0;
    std::shared_future<RememberedRead> result;
  };
  std::optional<Read> pending_read(std::uint64_t generation);
  void set_pending_read(Read read);
  void clear_pending_read();

 private:
  struct Shared;
  static void serve(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::mutex read_mutex_;
  std::optional<Read> read_;
};

}  // namespace qlm::client
