/*
 * UTF-8 text helpers built on ICU: validation, white-space trimming, case mapping in the root
 * locale and code-point counting. Texts longer than INT32_MAX bytes, which ICU's int32_t offsets
 * can't address, are handled apart. is_utf8 refuses them, trimming returns them unchanged, case
 * mapping returns an empty string, and counting stops at that length.
 */
#include "core/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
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

// The forward scan moves first past each leading white-space character, and an ill-formed byte
// stops it like any other non-blank. The backward scan stops at first, so an all-white-space text
// gives an empty view.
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

// Any ICU failure yields an empty string, never a partial result. The sink capacity is only a size
// hint.
std::string upper_case(std::string_view text) {
  std::string out;
  if (text.size() > INT32_MAX) return out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases, whatever the machine's locale.
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return {};
  return out;
}

// Goes through a UTF-16 UnicodeString, unlike upper_case, which writes UTF-8 straight into a byte
// sink.
std::string lower_case(std::string_view text) {
  std::string out;
  if (too_long(text)) return out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::size_t char_count(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // Past INT32_MAX bytes, only the first INT32_MAX are counted.
  const auto n = static_cast<std::int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
  std::size_t count = 0;
  // U8_NEXT advances at least one byte even on a bad sequence, so the loop always ends. For
  // example, "aé" (three bytes) counts 2.
  for (std::int32_t i = 0; i < n; ++count) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    (void)c;
  }
  return count;
}

}  // namespace qlm::core
