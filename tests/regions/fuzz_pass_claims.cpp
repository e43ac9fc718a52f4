// A pass's claims come from the account service; a forged or damaged pass must only ever keep the casino
// closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "regions/closing_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pass(reinterpret_cast<const char*>(data), size);
  const qlm::regions::PassClaims claims = qlm::regions::pass_claims(pass);
  constexpr double kNow = 1'800'000'000;
  const std::string place = qlm::regions::residence(claims, kNow);
  (void)qlm::regions::needs_location_check(claims, kNow);
  const bool open = qlm::regions::casinos_open(pass, kNow);
  (void)qlm::regions::casinos_need_location(pass, kNow);
  // Whatever the pass, the input itself is also tried as a region code.
  const std::string code = qlm::regions::normalise_code(pass);
  if (qlm::regions::normalise_code(code) != code) std::abort();  // canonical codes are fixed points
  if (open && claims.is_null()) std::abort();
  (void)place;
  return 0;
}
