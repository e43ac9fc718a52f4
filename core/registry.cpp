/*
 * Wraps the platform registry key type for values under the current user, turning every failure
 * into an empty result, false, or nothing.
 */
#include "core/registry.hpp"

#include "platform/registry.hpp"

namespace qlm::core {

using platform::RegistryKey;
namespace reg_access = platform::reg_access;

std::optional<std::string> registry_read_user_string(std::string_view key_path, std::string_view value_name) {
  auto key = RegistryKey::open(RegistryKey::current_user(), key_path, reg_access::read);
  if (!key) return std::nullopt;
  auto text = key->read_text(value_name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool registry_write_user_string(std::string_view key_path, std::string_view value_name,
                                std::string_view value) {
  auto key = RegistryKey::create(RegistryKey::current_user(), key_path, reg_access::all_access);
  // True only when the key was obtained and the write succeeded. The key is reached through the
  // result's first member.
  return key && key->first.write_text(value_name, value).has_value();
}

void registry_delete_user_value(std::string_view key_path, std::string_view value_name) {
  // Opened with set-value access only. A missing key or a failed delete is ignored.
  if (auto key = RegistryKey::open(RegistryKey::current_user(), key_path, reg_access::set_value))
    (void)key->delete_value(value_name);
}

}  // namespace qlm::core
