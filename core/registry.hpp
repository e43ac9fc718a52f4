#pragma once
// The few values the launcher keeps in the current user's registry. These never report errors: a read
// gives none, a write gives false, a delete is silent.
#include <optional>
#include <string>
#include <string_view>

namespace qlm::core {

std::optional<std::string> registry_read_user_string(std::string_view key_path, std::string_view value_name);
bool registry_write_user_string(std::string_view key_path, std::string_view value_name,
                                std::string_view value);
void registry_delete_user_value(std::string_view key_path, std::string_view value_name);

}  // namespace qlm::core
