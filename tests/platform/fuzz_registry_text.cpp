// Registry values are written by other programs: any bytes of any type must read as text or as
// bad_file_type without crashing, and a text read back must survive being written again.
#include <cstddef>
#include <cstdint>

#include "platform/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  qlm::platform::RawValue value{{data + 1, data + size}, static_cast<std::uint32_t>(data[0] % 13)};
  auto text = qlm::platform::registry_text(value);
  if (!text) return 0;
  auto again = qlm::platform::registry_text(qlm::platform::registry_sz(*text));
  if (!again || *again != *text) __builtin_trap();
  return 0;
}
