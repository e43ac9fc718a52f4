#include "core/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qlm::core {
namespace {

// ICU walks int32_t offsets; longer texts are neither checked nor trimmed (none arrive here: bodies
// are capped at a few MiB).
bool too_long(std::string_view text) { return text.size() > static_cast<std::size_t>(INT32_MAX); }
const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

bool is_utf8(std::string_view text) {
  if (too_long(text)) return false;
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(bytes_of(text), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  if (too_long(text)) return text;
  const std::uint8_t* s = bytes_of(text);
  std::int32_t first = 0, last = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = first; at < last; first = at) {
    UChar32 c;
    U8_NEXT(s, at, last, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
  }
  for (std::int32_t at = last; at > first; last = at) {
    UChar32 c;
    U8_PREV(s, first, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
  }
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
}

}  // namespace qlm::core
