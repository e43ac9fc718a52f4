/*
 * Reads and writes the JSON list of a release's files and checks the names it carries.
 * parse_file_list validates the document field by field through the json_fields helpers and
 * returns the first problem it meets as an error. Entry names go through is_safe_entry_name, which
 * strips one packs/ prefix and hands the rest to is_safe_file_name and has_forbidden_char.
 * file_list_to_json writes the same four fields of each entry back out, and sha256_hex with
 * hex_lower turns digests into lowercase hex text.
 */
#include "core/file_list.hpp"

#include <memory>
#include <unordered_set>

#include <openssl/evp.h>

#include "core/json_fields.hpp"
#include "core/unicode_text.hpp"

namespace qlm::core {
namespace {

using Json = nlohmann::ordered_json;

// Listed files may lie one level down in the packs folder; this is the only prefix allowed before
// a file name.
constexpr std::string_view kPacks = "packs/";

// Only the space counts as blank at a name's ends; a tab is already refused as a control
// character.
bool is_blank(char c) { return c == ' '; }

}  // namespace

bool has_forbidden_char(std::string_view text) {
  // Bytes of UTF-8: U+007F is one byte, U+0080 to U+009F are C2 80 to C2 9F.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls (below 0x20) and DEL are refused; a 0xC2 as the very last byte has no second
    // byte and is not refused here.
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
    // Characters that Windows refuses in file names, besides the separators that is_safe_file_name
    // checks itself.
    switch (c) {
      case '"':
      case '*':
      case '<':
      case '>':
      case '?':
      case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty()) return false;
  // Separators and a drive colon could point a name into another folder; any "..", even inside
  // "a..b", is refused as well.
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // A name may neither start nor end with a dot or a space, which also rules out "." and "..".
  if (name.front() == '.' || is_blank(name.front())) return false;
  if (name.back() == '.' || is_blank(name.back())) return false;
  return !has_forbidden_char(name);
}

bool is_safe_entry_name(std::string_view name) {
  // Only one prefix is stripped: "packs/x.pak" is checked as "x.pak", while "packs/sub/x.pak"
  // still has a slash and "packs/" alone leaves an empty name, and both fail.
  if (name.starts_with(kPacks)) name.remove_prefix(kPacks.size());
  return is_safe_file_name(name);
}

std::string install_name(const FileEntry& entry) {
  // Uninstall.new.exe takes the name Uninstall.exe in the game folder; every other entry keeps its
  // listed name.
  return entry.name == "Uninstall.new.exe" ? std::string("Uninstall.exe") : entry.name;
}

Result<FileList> parse_file_list(std::string_view document) {
  auto parsed = parse_json_object(document);
  if (!parsed) return fail(std::move(parsed.error()));
  const Json& doc = *parsed;
  FileList list;
  list.version = string_or_empty(doc, "version");
  if (!is_version_text(list.version)) return fail(CoreError::bad_list("the file list has no version"));
  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array())
    return fail(CoreError::bad_list("the file list has no files"));
  if (files->empty()) return fail(CoreError::bad_list("the file list is empty"));

  // A non-object element is read as an object without keys, so it fails the name check like an
  // entry that has no name.
  static const Json kNoKeys = Json::object();
  std::unordered_set<std::string> seen;
  list.files.reserve(files->size());
  for (const auto& element : *files) {
    const Json& item = element.is_object() ? element : kNoKeys;
    FileEntry entry;
    entry.name = string_or_empty(item, "name");
    if (!is_safe_entry_name(entry.name)) return fail(CoreError::unsafe_name(entry.name));
    // Duplicates are found by lowercased install name, so "Uninstall.new.exe" beside
    // "uninstall.exe", or two names that differ only in case, fail.
    if (!seen.insert(lower_case(install_name(entry))).second) {
      return fail(CoreError::bad_list(entry.name + " is listed twice"));
    }
    entry.sha256 = string_or_empty(item, "sha256");
    // The name is checked first so that the messages for a missing size, digest or download size
    // can quote it.
    const auto size = unsigned_field(item, "size");
    if (!is_sha256_hex(entry.sha256) || !size)
      return fail(CoreError::bad_list(entry.name + " has no size or SHA-256"));
    const auto zsize = unsigned_field(item, "zsize");
    if (!zsize) return fail(CoreError::bad_list(entry.name + " has no download size"));
    entry.size = *size;
    entry.zsize = *zsize;
    list.files.push_back(std::move(entry));
  }
  return list;
}

nlohmann::ordered_json file_list_to_json(const FileList& list) {
  Json files = Json::array();
  for (const auto& f : list.files) {
    files.push_back(Json{{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}, {"zsize", f.zsize}});
  }
  return Json{{"version", list.version}, {"files", std::move(files)}};
}

// High nibble first, two characters per byte: the bytes 0xAB 0x05 give "ab05".
std::string hex_lower(std::span<const unsigned char> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest yields an empty string rather than an error; a successful one is 32 bytes and
  // so 64 hex characters.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return hex_lower(std::span<const unsigned char>(digest, length));
}

}  // namespace qlm::core
