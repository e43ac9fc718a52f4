// Replacement region tables come from a file anyone may point the launcher at.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "regions/closing_rules.hpp"
#include "regions/region_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = qlm::regions::validate_regions(text, 3);
  if (!table) return 0;
  // An accepted table must carry the rules through without a fault.
  for (const char* product : {"copper_rail", "casinos", "racing"}) {
    for (const std::string_view code : qlm::regions::blocked_codes(*table, product)) {
      const std::string canonical = qlm::regions::normalise_code(*table, code);
      (void)qlm::regions::is_blocked(*table, product, canonical);
    }
    (void)qlm::regions::closed_reason(*table, product, "US-CA", "US-WA");
  }
  (void)qlm::regions::region_listed(*table, "hidden", "T1");
  return 0;
}
