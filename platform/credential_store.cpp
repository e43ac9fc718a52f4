/*
 * An in-memory credential store for tests. Secrets keyed by (service, user), scripted failures and
 * per-operation call counts all live in one `State` behind a mutex. The store and every
 * `MemoryEntry` it hands out share that `State` through a `shared_ptr`, so a write through an
 * entry shows in `stored()` and the other way round. Each store and entry operation goes through
 * `call()` under the lock, which counts first and then returns any scripted failure, so failed
 * calls are counted too.
 */
#include "platform/credential_store.hpp"

namespace qlm::platform {
namespace {

using Op = MemoryCredentialStore::Op;
using State = MemoryCredentialStore::State;

// Counts the call; gives the scripted failure, if any. Called with the state's lock held.
std::optional<std::string> call(State& state, Op op) {
  ++state.calls[op];
  auto failure = state.failures.find(op);
  if (failure == state.failures.end()) return std::nullopt;
  return failure->second;
}

class MemoryEntry : public CredentialEntry {
 public:
  MemoryEntry(std::shared_ptr<State> state, std::string service, std::string user)
      : state_(std::move(state)), key_(std::move(service), std::move(user)) {}

  qlm::expected<std::string, std::string> read() override {
    std::lock_guard lock(state_->mutex);
    if (auto error = call(*state_, Op::read)) return qlm::unexpected(*error);
    auto found = state_->secrets.find(key_);
    // A missing key is a failure with fixed text, as the interface requires of a read when nothing
    // is stored.
    if (found == state_->secrets.end()) return qlm::unexpected(std::string("nothing is stored"));
    return found->second;
  }

  qlm::expected<void, std::string> write(std::string_view secret) override {
    std::lock_guard lock(state_->mutex);
    if (auto error = call(*state_, Op::write)) return qlm::unexpected(*error);
    state_->secrets[key_] = std::string(secret);
    return {};
  }

  qlm::expected<void, std::string> remove() override {
    std::lock_guard lock(state_->mutex);
    if (auto error = call(*state_, Op::remove)) return qlm::unexpected(*error);
    // Erasing a missing key does nothing, so removing when nothing is stored succeeds.
    state_->secrets.erase(key_);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::pair<std::string, std::string> key_;
};

}  // namespace

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}

void MemoryCredentialStore::fail(Op op, std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  // No error clears the scripted failure for `op`; any error text replaces an earlier one.
  if (error)
    state_->failures[op] = std::move(*error);
  else
    state_->failures.erase(op);
}

std::optional<std::string> MemoryCredentialStore::stored(std::string_view service, std::string_view user) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->secrets.find({std::string(service), std::string(user)});
  if (found == state_->secrets.end()) return std::nullopt;
  return found->second;
}

void MemoryCredentialStore::store(std::string_view service, std::string_view user, std::string secret) {
  std::lock_guard lock(state_->mutex);
  // Skips `call()`, so seeding a secret is never counted and never fails.
  state_->secrets[{std::string(service), std::string(user)}] = std::move(secret);
}

int MemoryCredentialStore::calls(Op op) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->calls.find(op);
  // An operation never called gives 0 without adding a map entry.
  return found == state_->calls.end() ? 0 : found->second;
}

qlm::expected<std::unique_ptr<CredentialEntry>, std::string> MemoryCredentialStore::entry(
    std::string_view service, std::string_view user) {
  std::lock_guard lock(state_->mutex);
  if (auto error = call(*state_, Op::entry)) return qlm::unexpected(*error);
  // The entry gets the shared state, so it keeps working after this store is destroyed.
  return std::make_unique<MemoryEntry>(state_, std::string(service), std::string(user));
}

}  // namespace qlm::platform
