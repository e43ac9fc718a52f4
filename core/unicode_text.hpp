#pragma once
// Unicode checks on UTF-8 text shared by the account client and the registry helpers.
#include <string_view>

namespace qlm::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// Strips Unicode White_Space (not only ASCII blanks) from both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace qlm::core
