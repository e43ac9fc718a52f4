#pragma once
// JSON from outside (servers, game folders, files other programs leave) is read by one strict rule.
//
// nlohmann::json parses any depth without recursion, but copying a value or writing it out recurses
// once per level: a document of a few MiB of brackets from a hostile server crashes the process
// there. Documents from outside that are copied or written out are checked first.
//
// The parser also skips a leading byte-order mark, which is not JSON white space; outside JSON that
// begins with one is refused everywhere alike.
//
// Header-only, so the platform layer's file store uses the same rule without linking the core.
#include <string_view>

namespace qlm::core {

inline constexpr int max_json_depth = 128;

// Whether no array or object in `text` lies deeper than `limit` (strings are skipped; the text need
// not be valid JSON).
inline bool json_nesting_within(std::string_view text, int limit = max_json_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

inline bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace qlm::core
