/*
 * Loads, checks and queries the casino region table. The table is JSON text compiled in between
 * two linker symbols. load_regions parses it once. When BRISKEL_CASINO_REGIONS_FILE names a UTF-8
 * file that validate_regions accepts at no lower version, that file's table is used instead. A
 * named file that fails keeps the built-in table, and either outcome is reported on stderr. The
 * query helpers read the document through member, treating a missing or mistyped member as absent,
 * so they answer false or empty instead of failing. Views they return point into the table, which
 * load_regions keeps until the process ends.
 */
#include "regions/region_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "core/json_depth.hpp"
#include "core/unicode_text.hpp"

// The embedded text is the bytes between these two symbols, and its length is their difference. No
// terminating zero is relied on.
extern "C" const char qlm_casino_regions_start[];
extern "C" const char qlm_casino_regions_end[];

namespace qlm::regions {

using core::char_count;
using core::is_utf8;
using core::trim_white_space;
using core::upper_case;

namespace {
using Json = nlohmann::ordered_json;

constexpr const char* kReplacementVariable = "BRISKEL_CASINO_REGIONS_FILE";

// The pointer refers into `object` and stays valid while that object lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The product must have a "blocked" array in which every entry has a non-empty text "code". An
// empty array passes. Example: [{"code":"US-WA"},{"code":""}] fails on its second entry.
bool product_acceptable(const Json& doc, std::string_view key) {
  const Json* products = member(doc, "products");
  const Json* product = products ? member(*products, key) : nullptr;
  const Json* blocked = product ? member(*product, "blocked") : nullptr;
  if (!blocked || !blocked->is_array()) return false;
  for (const Json& entry : *blocked) {
    const Json* code = member(entry, "code");
    if (!code || !code->is_string() || code->get_ref<const std::string&>().empty()) return false;
  }
  return true;
}

// Unreadable or not UTF-8 counts as empty text, which no table accepts.
std::string read_text_file(const char* path) {
  // Binary mode reads the bytes unchanged, so the UTF-8 check sees exactly what the file holds.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() catches a read error after a successful open. The empty text returned then fails parsing
  // in validate_regions.
  if (in.bad() || !is_utf8(text)) return {};
  return text;
}

// One write per line, so a line never interleaves with other output.
void report(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The built-in table is parsed first. It serves both as the fallback and as the minimum version a
// replacement must reach, so an equal version is accepted.
RegionTable load_once() {
  RegionTable builtin = builtin_regions();
  const char* path = std::getenv(kReplacementVariable);
  // An unset, empty or non-UTF-8 variable falls back without any report.
  if (path == nullptr || *path == '\0' || !is_utf8(path)) return builtin;
  auto replacement = validate_regions(read_text_file(path), table_version(builtin));
  if (!replacement) {
    report(std::string("[casino] BRISKEL_CASINO_REGIONS_FILE (") + path +
           ") is missing, broken or older than the compiled list: the compiled list stays\n");
    return builtin;
  }
  const Json* version = member(replacement->doc, "version");
  report(std::string("[casino] block lists from ") + path + " (version " + (version ? version->dump() : "null") +
         ")\n");
  return std::move(*replacement);
}
}  // namespace

// Parsing runs without exceptions: an error yields a discarded value, mapped to none. A leading
// byte order mark is refused before parsing.
std::optional<nlohmann::ordered_json> parse_json_text(std::string_view text) {
  if (core::starts_with_byte_order_mark(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string_view builtin_regions_text() {
  return {qlm_casino_regions_start, static_cast<std::size_t>(qlm_casino_regions_end - qlm_casino_regions_start)};
}

RegionTable builtin_regions() {
  auto doc = parse_json_text(builtin_regions_text());
  if (!doc || !doc->is_object()) std::abort();  // the build embedded a broken table
  return RegionTable{std::move(*doc)};
}

// Example: 7 gives 7, -3 gives -3, 2.5 or "7" give 0, and 9223372036854775808 gives 0 because it
// is above the int64 range.
std::int64_t table_version(const RegionTable& table) {
  const Json* version = member(table.doc, "version");
  if (!version) return 0;
  if (version->is_number_unsigned()) {
    const auto v = version->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                    : 0;
  }
  if (version->is_number_integer()) return version->get<std::int64_t>();
  return 0;
}

std::optional<RegionTable> validate_regions(std::string_view text, std::int64_t min_version) {
  auto doc = parse_json_text(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  RegionTable table{std::move(*doc)};
  // A missing version counts as 0.
  if (table_version(table) < min_version) return std::nullopt;
  // The shape the rules rely on is checked here, so lookups on an accepted table find the members
  // they expect.
  for (const char* key : {"countries", "us_states"}) {
    const Json* m = member(table.doc, key);
    if (!m || !m->is_object()) return std::nullopt;
  }
  for (const char* key : {"hidden", "unknown"}) {
    const Json* m = member(table.doc, key);
    if (!m || !m->is_array()) return std::nullopt;
  }
  for (const char* product : {"copper_rail", "casinos"}) {
    if (!product_acceptable(table.doc, product)) return std::nullopt;
  }
  return table;
}

const RegionTable& load_regions() {
  // A function-local static: callers arriving while the first load runs wait for it.
  static const RegionTable table = load_once();
  return table;
}

// An unknown product gives an empty list. Entries without a text code are skipped.
std::vector<std::string_view> blocked_codes(const RegionTable& table, std::string_view product) {
  std::vector<std::string_view> codes;
  const Json* products = member(table.doc, "products");
  const Json* entry = products ? member(*products, product) : nullptr;
  const Json* blocked = entry ? member(*entry, "blocked") : nullptr;
  if (!blocked || !blocked->is_array()) return codes;
  for (const Json& item : *blocked) {
    const Json* code = member(item, "code");
    if (code && code->is_string()) codes.emplace_back(code->get_ref<const std::string&>());
  }
  return codes;
}

std::vector<std::string_view> blocked_codes(std::string_view product) {
  return blocked_codes(load_regions(), product);
}

// A missing or non-array list matches nothing. Non-text items are ignored.
bool region_listed(const RegionTable& table, std::string_view list_key, std::string_view code) {
  const Json* list = member(table.doc, list_key);
  if (!list || !list->is_array()) return false;
  for (const Json& item : *list) {
    if (item.is_string() && item.get_ref<const std::string&>() == code) return true;
  }
  return false;
}

bool region_listed(std::string_view list_key, std::string_view code) {
  return region_listed(load_regions(), list_key, code);
}

// member returns null for a non-object, so a mistyped member has no keys.
bool table_has_key(const RegionTable& table, std::string_view member_key, std::string_view key) {
  const Json* m = member(table.doc, member_key);
  return m && member(*m, key) != nullptr;
}

}  // namespace qlm::regions
