/*
 * UTF-8 helpers built on ICU: a validity check, trimming of Unicode white space, root-locale
 * upper-casing and code point counting. Offsets are int32_t, so a text longer than INT32_MAX bytes
 * gets a fixed fallback. The check answers false, trimming returns the text unchanged,
 * upper-casing returns empty, and counting covers only the first INT32_MAX bytes.
 */
#include "regions/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qlm::regions {
namespace {
// ICU's offsets are int32_t; texts here are region codes and passes, far below that.
std::int32_t length_of(std::string_view text) { return static_cast<std::int32_t>(text.size()); }
}  // namespace

bool is_utf8(std::string_view text) {
  if (text.size() > INT32_MAX) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = length_of(text);
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    // U8_NEXT sets c negative for an ill-formed sequence.
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  if (text.size() > INT32_MAX) return text;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  std::int32_t end = length_of(text);
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    // Trimming stops at the first ill-formed byte, so invalid bytes are never removed.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string upper_case(std::string_view text) {
  std::string out;
  if (text.size() > INT32_MAX) return out;
  // The input length is only a capacity hint for the output.
  icu::StringByteSink<std::string> sink(&out, length_of(text));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases, whatever the machine's locale.
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), length_of(text)), sink, nullptr, status);
  // An ICU failure yields empty text, which matches no region code.
  if (U_FAILURE(status)) return {};
  return out;
}

std::size_t char_count(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
  std::size_t count = 0;
  // Each U8_NEXT advances at least one byte, and an ill-formed sequence counts as one character.
  // Example: "é" is two bytes and counts 1.
  for (std::int32_t i = 0; i < n; ++count) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    (void)c;
  }
  return count;
}

}  // namespace qlm::regions
