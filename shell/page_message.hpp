#pragma once
// The text of a message from the page, as JSON. The page's JSON.stringify writes a string that holds a
// lone UTF-16 surrogate (half of a pair, typed or pasted) as an escape that no strict parser accepts;
// such a message must still reach its command and be answered, never be dropped.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlm::shell {

// The parsed message; a discarded value when the text is not JSON. Each escaped lone surrogate reads as
// U+FFFD, the replacement character.
nlohmann::ordered_json parse_page_message(std::string_view text);

// `text` with every escaped lone surrogate ("\ud800" without its low half, or a low half alone) written
// as "\ufffd"; escaped pairs and every other byte are kept.
std::string replace_lone_surrogates(std::string_view text);

}  // namespace qlm::shell
