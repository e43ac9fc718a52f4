#pragma once
// The casino region table: which regions close each casino product, which region codes exist, and
// which codes stand for a hidden or an unknown region. A copy is compiled in; a newer one may replace it
// for this run through BRISKEL_CASINO_REGIONS_FILE.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qlm::regions {

// The parsed table document, members in their written order; members no rule reads are kept too.
struct RegionTable {
  nlohmann::ordered_json doc;
};

// The table in use. The first call loads it (once per process, whichever threads ask); it lives,
// unchanged, until the process ends.
const RegionTable& load_regions();

// The parsed document when `text` is an acceptable table of at least `min_version`, else none.
std::optional<RegionTable> validate_regions(std::string_view text, std::int64_t min_version);

// The compiled-in copy, as text and parsed.
std::string_view builtin_regions_text();
RegionTable builtin_regions();

// A table's `version`: a JSON integer in the signed 64-bit range is itself, anything else is 0.
std::int64_t table_version(const RegionTable& table);

// The `code` of each blocked entry of a product, in order; entries without a text code are skipped. The
// views point into the table.
std::vector<std::string_view> blocked_codes(const RegionTable& table, std::string_view product);
std::vector<std::string_view> blocked_codes(std::string_view product);

// Whether the `hidden` or `unknown` list holds exactly this code (case matters).
bool region_listed(const RegionTable& table, std::string_view list_key, std::string_view code);
bool region_listed(std::string_view list_key, std::string_view code);

// Whether the object member `member` (`countries`, `us_states`, `products`) has the key.
bool table_has_key(const RegionTable& table, std::string_view member, std::string_view key);

// One JSON value with only JSON white space around it, as UTF-8; none when it is anything else.
std::optional<nlohmann::ordered_json> parse_json_text(std::string_view text);

}  // namespace qlm::regions
