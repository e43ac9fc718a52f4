/*
 * Declares the release record read from a signed pointer, the byte limits on downloading it, and
 * the steps from fetching a pointer to a verified file list.
 */
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/file_list.hpp"
#include "core/product.hpp"

namespace qlm::core {

// Only named here; the fetch functions take it by reference.
class Agent;

struct Release {
  std::string version;
  std::string notes;
  std::string files_url;
  std::string files_sha256;
  // 0 when the pointer gives no size; the list download then checks the hash alone.
  std::uint64_t files_size = 0;

  bool operator==(const Release&) const = default;
};

// What release_available reports. Unknown covers every failure other than the product being
// unreleased or lacking a whole-file list.
enum class ReleaseCheck : int { NotReleased = 0, Released = 1, Unknown = 2 };

// Byte limits passed to get_capped for the pointer and for its signature.
inline constexpr std::uint64_t release_pointer_cap = 65'536;
inline constexpr std::uint64_t signature_cap = 4'096;

Result<Release> fetch_release(Agent& agent, const Product& product);
bool verify_signature(std::string_view pointer, std::string_view signature, const std::vector<std::string>& keys);
Result<Release> parse_release(std::string_view pointer, const Product& product, std::string_view flavour);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
ReleaseCheck release_available(Agent& agent, const Product& product);
Result<std::pair<Release, FileList>> fetch_release_and_files(Agent& agent, const Product& product);
// Returns an empty optional, without fetching the list, when the release isn't strictly newer than
// installed_version.
Result<std::optional<std::pair<Release, FileList>>> fetch_update_if_newer(Agent& agent, const Product& product,
                                                                          std::string_view installed_version);

}  // namespace qlm::core
