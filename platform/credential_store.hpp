#pragma once
// The operating system's credential store: one secret per (service, user) entry.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/expected.hpp"

namespace qlm::platform {

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Fails when nothing is stored, or the store cannot be reached.
  virtual qlm::expected<std::string, std::string> read() = 0;
  virtual qlm::expected<void, std::string> write(std::string_view secret) = 0;
  // Removing when nothing is stored succeeds; a secret the store keeps (a locked keyring) is a failure.
  virtual qlm::expected<void, std::string> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None (an error text) when the store refuses to make the entry.
  virtual qlm::expected<std::unique_ptr<CredentialEntry>, std::string> entry(std::string_view service,
                                                                             std::string_view user) = 0;
};

// The desktop's Secret Service; never blocks on a prompt.
std::shared_ptr<CredentialStore> secret_service_store();
// Kept in memory, for tests; it can be told to fail.
class MemoryCredentialStore;

// Every call of the Secret Service store talks to the session bus and may wait for it (up to the bus's
// time-out): call it from worker threads, never from the window's main loop. It never shows an unlock
// prompt; a locked keyring is an error like any other.

class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { entry, read, write, remove };

  MemoryCredentialStore();
  // From now on every `op` fails with `error`; no error makes it succeed again.
  void fail(Op op, std::optional<std::string> error = "the credential store failed");
  // What is stored under the two labels, if anything.
  std::optional<std::string> stored(std::string_view service, std::string_view user) const;
  void store(std::string_view service, std::string_view user, std::string secret);
  // How often `op` was called, failed calls included.
  int calls(Op op) const;

  qlm::expected<std::unique_ptr<CredentialEntry>, std::string> entry(std::string_view service,
                                                                     std::string_view user) override;

  struct State {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    std::map<Op, std::string> failures;
    std::map<Op, int> calls;
  };

 private:
  // Shared with the entries, which may outlive the store.
  std::shared_ptr<State> state_;
};

}  // namespace qlm::platform
