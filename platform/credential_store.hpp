#pragma once
// The operating system's credential store: one secret per (service, user) entry.
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace qlm::platform {

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Fails when nothing is stored, or the store cannot be reached.
  virtual qlm::expected<std::string, std::string> read() = 0;
  virtual qlm::expected<void, std::string> write(std::string_view secret) = 0;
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

}  // namespace qlm::platform
