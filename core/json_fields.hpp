#pragma once
// Field rules shared by the release pointer and the file list.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_depth.hpp"

namespace qlm::core {

// The parsed document; one that is not an object counts as an object without keys. A document that is
// not JSON is `BadList` with the parser's message.
inline Result<nlohmann::ordered_json> parse_json_object(std::string_view text) {
  if (starts_with_byte_order_mark(text)) return fail(CoreError::bad_list("a byte-order mark before the document"));
  try {
    auto doc = nlohmann::ordered_json::parse(text);
    if (!doc.is_object()) doc = nlohmann::ordered_json::object();
    return doc;
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(CoreError::bad_list(e.what()));
  }
}

// 1 to 32 characters, each a digit or ".".
inline bool is_version_text(std::string_view text) {
  return !text.empty() && text.size() <= 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Exactly 64 lower-case hexadecimal digits.
inline bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The key's value when it is a string, else the empty text.
inline std::string string_or_empty(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key's value when it is a non-negative integer written without sign, fraction or exponent (the parser
// reads 1.5, 1e3 and integers too large for 64 bits as floating-point numbers, -0 as a signed one).
inline std::optional<std::uint64_t> unsigned_field(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace qlm::core
