#pragma once
// The page's files as compiled into the program: Brotli streams looked up by key and decoded per request,
// plus the script hash sources the page's content security policy allows.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qlm::shell {

struct AssetEntry {
  std::string_view key;     // path from the page's root, beginning with "/"
  std::string_view stored;  // one Brotli stream
};
struct PageHashes {
  std::string_view key;                         // an HTML page
  std::span<const std::string_view> sources;    // hash sources of its inline scripts
};
// What asset_pack generates: static data, valid for the life of the process.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;
};

// Read-only once made, so lookups from any thread need no lock.
class AssetStore {
 public:
  explicit AssetStore(AssetTable table);

  // The decoded bytes of a key (matched exactly), or none for a missing key or a stream that will not
  // decode. Nothing is cached.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return table_.entries; }
  // The script hash list followed by the page's own list.
  std::vector<std::string_view> csp_hashes(std::string_view html_key) const;

 private:
  AssetTable table_;
  std::unordered_map<std::string_view, std::string_view> by_key_;
};

// Decodes one complete Brotli stream; none when it is damaged, truncated or followed by other bytes.
std::optional<std::string> brotli_decode(std::string_view stored);

// The content type a file is served with, by its extension.
std::string_view content_type(std::string_view key);

// The policy sent with an HTML page: the base directives in order, with `extra_script_sources` added to
// script-src.
struct CspDirective {
  std::string_view name;
  std::vector<std::string_view> sources;
};
std::string complete_csp(std::span<const CspDirective> base, std::span<const std::string_view> extra_script_sources);

}  // namespace qlm::shell
