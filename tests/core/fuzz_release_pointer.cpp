// Release pointers come from the network; the parser must refuse anything malformed without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qlm::core::Product product = [] {
    auto p = qlm::core::client_product();
    p.base = "https://dl.test";
    return p;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto release = qlm::core::parse_release(text, product, "windows");
  if (release) {
    // What was accepted keeps the promises callers rely on.
    if (release->version.empty() || release->version.size() > 32 || release->files_sha256.size() != 64 ||
        !release->files_url.starts_with("https://dl.test/")) {
      __builtin_trap();
    }
  }
  (void)qlm::core::compare_versions(text, "1.4.6");
  return 0;
}
