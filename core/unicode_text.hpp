#pragma once
// Unicode operations on UTF-8 text, shared by the core and the region rules.
#include <cstddef>
#include <string>
#include <string_view>

namespace qlm::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// Strips Unicode White_Space (not only ASCII blanks) from both ends.
std::string_view trim_white_space(std::string_view text);

// Full, locale-independent case mapping: one character may become several ("ß" gives "SS").
std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

// Characters (code points), not bytes; an ill-formed byte counts as one.
std::size_t char_count(std::string_view text);

}  // namespace qlm::core
