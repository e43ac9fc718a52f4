// File lists and install records are read from the network and from disk; the parser must refuse
// anything malformed without crashing, and what it accepts must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto list = qlm::core::parse_file_list(text);
  if (!list) return 0;
  for (const auto& entry : list->files) {
    if (!qlm::core::is_safe_entry_name(entry.name)) __builtin_trap();
  }
  const auto again = qlm::core::parse_file_list(qlm::core::file_list_to_json(*list).dump());
  if (!again || !(*again == *list)) __builtin_trap();
  return 0;
}
