#pragma once
// nlohmann::json parses any depth without recursion, but copying a value or writing it out recurses
// once per level: a document of a few MiB of brackets from a hostile server crashes the process
// there. Documents from outside that are copied or written out are checked first.
#include <string_view>

namespace qlm::core {

inline constexpr int max_json_depth = 128;

// Whether no array or object in `text` lies deeper than `limit` (strings are skipped; the text need
// not be valid JSON).
bool json_nesting_within(std::string_view text, int limit = max_json_depth);

}  // namespace qlm::core
