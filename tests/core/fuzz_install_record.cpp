// installed.json is read back from the disk, where anything may have replaced it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/game_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = qlm::core::parse_install_record(bytes);
  if (!record) return 0;
  // What was accepted must survive being written back the way the record is written.
  auto doc = qlm::core::file_list_to_json(record->list);
  doc["product"] = record->product;
  auto again = qlm::core::parse_install_record(doc.dump());
  if (!again || *again != *record) std::abort();
  return 0;
}
