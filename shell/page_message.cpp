#include "shell/page_message.hpp"

#include <optional>

namespace qlm::shell {
namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or none.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    // Every backslash starts a two-character escape, so "\\ud800" (an escaped backslash) is kept.
    auto unit = escaped_unit(text, i);
    if (!unit) {
      // Other escapes, such as "\n" or "\\", are copied as two characters, so their second
      // character is never read as the start of an escape.
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (is_high(*unit)) {
      if (auto next = escaped_unit(text, i + 6); next && is_low(*next)) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit))
      out += "\\ufffd";
    else
      out.append(text, i, 6);
    i += 6;
  }
  return out;
}

nlohmann::ordered_json parse_page_message(std::string_view text) {
  auto message = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!message.is_discarded()) return message;
  return nlohmann::ordered_json::parse(replace_lone_surrogates(text), nullptr, false);
}

}  // namespace qlm::shell
