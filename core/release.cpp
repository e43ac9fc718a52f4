/*
 * Checks a fetched release pointer against the product it should describe, pulls out the version,
 * notes and file-list location, and orders version strings numerically. parse_release rejects a
 * pointer in several cases: its optional product, flavour or kind keys name something else; its
 * version is missing or malformed; its file list is for another version or lies outside the
 * product's download base; or it has no SHA-256. A missing file list gets its own error kind.
 */
#include "core/release.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/json_fields.hpp"
#include "core/signature.hpp"

namespace qlm::core {
namespace {

using Json = nlohmann::ordered_json;

// A missing key, or one holding the expected string, passes.
bool key_absent_or(const Json& object, const char* key, std::string_view expected) {
  // A key that is absent is accepted, but one holding a number or any other string is not.
  const auto it = object.find(key);
  return it == object.end() || (it->is_string() && it->get_ref<const std::string&>() == expected);
}

// Reads one dot-separated part as an unsigned number, allowing a leading '+'. "7" gives 7 and "+3"
// gives 3, while "", "3a" or an out-of-range value all give 0 rather than failing.
std::uint64_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// Splits on dots after trimming ASCII white space. " 1.10.2 " gives {1, 10, 2}, and an empty text
// gives {0}.
std::vector<std::uint64_t> version_parts(std::string_view version) {
  version = trim_ascii_space(version);
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = version.find('.');
    parts.push_back(version_part(version.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<Release> parse_release(std::string_view pointer, const Product& product, std::string_view flavour) {
  auto parsed = parse_json_object(pointer);
  if (!parsed) return fail(std::move(parsed.error()));
  const Json& doc = *parsed;
  const auto [product_word, kind_word] = product_identity(product);
  if (!key_absent_or(doc, "product", product_word))
    return fail(CoreError::bad_list("this release is for another product"));
  if (!key_absent_or(doc, "flavor", flavour))
    return fail(CoreError::bad_list("this release is for another platform"));
  if (!key_absent_or(doc, "kind", kind_word))
    return fail(CoreError::bad_list("this release is for something else"));

  // Only a string that is_version_text accepts counts. The file list must carry this same text as
  // its version.
  const auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string() ||
      !is_version_text(version_it->get_ref<const std::string&>())) {
    return fail(CoreError::bad_list("no version"));
  }
  const auto& version = version_it->get_ref<const std::string&>();
  const auto files_it = doc.find("files");
  if (files_it == doc.end() || !files_it->is_object()) {
    return fail(CoreError::no_whole_file_list("Version " + version +
                                              " has no whole-file list for this platform yet."));
  }
  const Json& files = *files_it;
  const auto list_version = files.find("version");
  if (list_version == files.end() || !list_version->is_string() ||
      list_version->get_ref<const std::string&>() != version) {
    return fail(CoreError::bad_list("the file list is for another version"));
  }
  // The list must sit under the product's own base plus a slash, with no "..", query or fragment,
  // so a signed pointer can only direct the download into that tree.
  auto url = string_or_empty(files, "url");
  if (!url.starts_with(product.base + "/") || url.find("..") != std::string::npos ||
      url.find_first_of("?#") != std::string::npos) {
    return fail(CoreError::bad_list("the file list isn't on our download server"));
  }
  auto sha256 = string_or_empty(files, "sha256");
  if (!is_sha256_hex(sha256)) return fail(CoreError::bad_list("the file list has no SHA-256"));

  Release release;
  release.version = version;
  release.notes = string_or_empty(doc, "notes");
  release.files_url = std::move(url);
  release.files_sha256 = std::move(sha256);
  // An absent size becomes 0, which the list download reads as "check the hash only".
  release.files_size = unsigned_field(files, "size").value_or(0);
  return release;
}

// Missing parts count as 0, so "1.2" equals "1.2.0". Parts compare as numbers, so "1.10" is
// greater than "1.9".
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_parts(a);
  const auto right = version_parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const auto l = i < left.size() ? left[i] : 0;
    const auto r = i < right.size() ? right[i] : 0;
    if (l != r) return l <=> r;
  }
  return std::strong_ordering::equal;
}

}  // namespace qlm::core
