#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qlm::core {

// Standard-alphabet Base64 (RFC 4648) with canonical "=" padding required: the length must be a multiple
// of four, padding only at the end, and the unused bits of the last character zero. No white space.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace qlm::core
