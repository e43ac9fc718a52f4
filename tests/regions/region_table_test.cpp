/*
 * Tests the compiled-in region table and the validator for replacement tables. The census tests
 * pin the built-in document's top-level member order, both products' blocked entries, the country
 * keys against the full assigned list, and the US states split into 51 states-and-DC followed by 5
 * outlying areas. A SAX pass over the raw text checks for repeated keys, which the parsed document
 * would hide. The ValidateRegions tests change a minimal table one step at a time and check
 * whether it is accepted, and that an accepted table keeps the document exactly. The lookup tests
 * cover blocked_codes, region_listed, table_has_key and the shared load_regions copy.
 */
#include "regions/region_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qlm::regions {
namespace {
using Json = nlohmann::ordered_json;

// Every officially assigned ISO 3166-1 alpha-2 code, by code.
constexpr const char* kIsoCountries =
    "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS "
    "BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE "
    "EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM "
    "HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC "
    "LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA "
    "NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW "
    "SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO "
    "TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW";

// The 50 states and DC, by code; then the outlying areas in the order of their names.
constexpr const char* kStatesAndDc =
    "AK AL AR AZ CA CO CT DC DE FL GA HI IA ID IL IN KS KY LA MA MD ME MI MN MO MS MT NC ND NE NH NJ NM "
    "NV NY OH OK OR PA RI SC SD TN TX UT VA VT WA WI WV WY";
// Compared in this exact order against the last five keys of us_states, so it must not be sorted.
const std::vector<std::string> kOutlyingAreas = {"AS", "GU", "MP", "PR", "VI"};

// Splits on any white space by stream extraction, so "AD AE" gives {"AD", "AE"}. The constants are
// already in code order, so the result can be compared directly with a sorted key list.
std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// ordered_json keeps members in the order of the document text, so the member-order checks depend
// on this list.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Takes its argument by value, so the caller's vector stays in document order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// True when b is not strictly less than a with ASCII case ignored, so equal names count as in
// order. For example, "Bahamas" and "Bahrain" first differ at 'a' against 'r', which gives true.
// The cast to unsigned char keeps tolower defined for bytes above 0x7f.
bool name_before_or_equal(const std::string& a, const std::string& b) {
  return !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Only adjacent pairs inside [from, to) are compared, so a list can be checked in two runs (states
// 0 to 51, then 51 to 56) without comparing across the break. get<std::string> throws if any value
// is not text.
void expect_names_in_order(const Json& object, std::size_t from, std::size_t to) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(value.get<std::string>());
  for (std::size_t i = from + 1; i < to; ++i) {
    EXPECT_TRUE(name_before_or_equal(names[i - 1], names[i])) << names[i - 1] << " before " << names[i];
  }
  // Every name in the object must be printable ASCII (0x20 to 0x7e), not just those in the range.
  // This is why names such as "Aland Islands" appear without accents.
  for (const auto& name : names) {
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) << name;
  }
}

// The parsed document silently merges repeated keys, so repetition is looked for in the text itself.
struct DuplicateKeyFinder : nlohmann::json_sax<Json> {
  // A stack with one key set per open object, so a key that reappears in a different object is not
  // a repeat.
  std::vector<std::set<std::string>> open;
  std::vector<std::string> duplicates;
  // Events other than objects and keys only continue the parse. Returning false from any of them
  // would stop it.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  // insert reports false when the key is already in the innermost object. Each repeat is recorded,
  // so a key that appears three times is recorded twice.
  bool key(string_t& k) override {
    if (!open.back().insert(k).second) duplicates.push_back(k);
    return true;
  }
  // Popping here means sibling objects start with empty key sets.
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Returning false makes sax_parse return false, which the census test asserts against.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

TEST(RegionTableCensus, TopLevelMembersAndValues) {
  const RegionTable table = builtin_regions();
  EXPECT_EQ(keys_of(table.doc), (std::vector<std::string>{"_about", "version", "updated", "hidden", "unknown",
                                                           "products", "us_states", "countries"}));
  // The version is read both raw and through table_version, so the two must agree.
  EXPECT_EQ(table.doc["version"], 3);
  EXPECT_EQ(table_version(table), 3);
  EXPECT_EQ(table.doc["updated"], "2026-11-27");
  EXPECT_EQ(table.doc["hidden"], Json::parse(R"(["T1"])"));
  EXPECT_EQ(table.doc["unknown"], Json::parse(R"(["XX", "ZZ"])"));
  EXPECT_TRUE(table.doc["_about"].is_string());
}

TEST(RegionTableCensus, ProductsAndTheirBlockedEntries) {
  const RegionTable table = builtin_regions();
  const Json& products = table.doc["products"];
  // ASSERT stops the test before products[...] would index a missing product.
  ASSERT_EQ(keys_of(products), (std::vector<std::string>{"copper_rail", "casinos"}));
  EXPECT_EQ(products["copper_rail"]["name"], "The Copper Rail (the RPG's casino)");
  EXPECT_EQ(products["casinos"]["name"], "Quillmar Casinos (standalone)");
  for (const char* product : {"copper_rail", "casinos"}) {
    SCOPED_TRACE(product);
    const Json& blocked = products[product]["blocked"];
    // Asserted first so that blocked[i] below stays within the three entries.
    ASSERT_EQ(blocked.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"US-WA", "Washington"}, {"AU", "Australia"}, {"KR", "South Korea"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(keys_of(blocked[i]), (std::vector<std::string>{"code", "name", "reason", "source"}));
      EXPECT_EQ(blocked[i]["code"], expected[i].first);
      EXPECT_EQ(blocked[i]["name"], expected[i].second);
      EXPECT_TRUE(blocked[i]["reason"].is_string() && blocked[i]["source"].is_string());
    }
    // blocked_codes returns views of the codes in entry order.
    EXPECT_EQ(blocked_codes(table, product), (std::vector<std::string_view>{"US-WA", "AU", "KR"}));
  }
}

TEST(RegionTableCensus, CountriesAreExactlyTheAssignedCodesInNameOrder) {
  const RegionTable table = builtin_regions();
  const Json& countries = table.doc["countries"];
  // There are 249 keys. Comparing the sorted keys with the full list rules out both missing and
  // extra codes.
  EXPECT_EQ(countries.size(), 249u);
  EXPECT_EQ(sorted(keys_of(countries)), words(kIsoCountries));
  // Checked over the whole object, so the country keys must be stored in the order of their names,
  // not their codes.
  expect_names_in_order(countries, 0, countries.size());
  EXPECT_EQ(countries["AX"], "Aland Islands");
  EXPECT_EQ(countries["CI"], "Cote d'Ivoire");
}

TEST(RegionTableCensus, UsStatesAreStatesAndDcByNameThenOutlyingAreasByName) {
  const RegionTable table = builtin_regions();
  const Json& states = table.doc["us_states"];
  ASSERT_EQ(states.size(), 56u);
  const auto keys = keys_of(states);
  // The first 51 keys, once sorted, must be exactly the states and DC. Their stored order is
  // checked separately by name.
  EXPECT_EQ(sorted({keys.begin(), keys.begin() + 51}), words(kStatesAndDc));
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 51, keys.end()), kOutlyingAreas);
  // UM appears in the country list but not among the state keys.
  EXPECT_FALSE(states.contains("UM"));
  expect_names_in_order(states, 0, 51);
  expect_names_in_order(states, 51, 56);
}

TEST(RegionTableCensus, NoObjectRepeatsAKey) {
  DuplicateKeyFinder finder;
  const auto text = builtin_regions_text();
  ASSERT_TRUE(Json::sax_parse(text.begin(), text.end(), &finder));
  // gtest evaluates the streamed message only when the check fails, so front() is never called on
  // an empty vector.
  EXPECT_TRUE(finder.duplicates.empty()) << finder.duplicates.front();
}

TEST(RegionTableCensus, EveryBlockedCodeNamesARegionOfTheTable) {
  const RegionTable table = builtin_regions();
  for (const char* product : {"copper_rail", "casinos"}) {
    for (std::string_view code : blocked_codes(table, product)) {
      const std::string text(code);
      // A code with the "US-" prefix is looked up by its tail in us_states ("US-WA" becomes "WA").
      // Every other code is looked up in countries.
      const bool known = text.starts_with("US-") ? table_has_key(table, "us_states", text.substr(3))
                                                 : table_has_key(table, "countries", text);
      EXPECT_TRUE(known) << code;
    }
  }
}

// A minimal acceptable replacement, changed by each case below.
Json minimal_table() {
  // Version 4, each required member, and one blocked entry per required product, so the entry
  // cases have something to change.
  return Json::parse(R"({"version": 4, "hidden": [], "unknown": [], "countries": {}, "us_states": {},
    "products": {"copper_rail": {"blocked": [{"code": "AU"}]}, "casinos": {"blocked": [{"code": "KR"}]}}})");
}

struct ValidateCase {
  const char* name;
  // Applied to a fresh copy of minimal_table for each case.
  std::function<void(Json&)> change;
  std::int64_t min_version;
  bool accepted;
};

TEST(ValidateRegions, AcceptsOnlyWholeTablesOfAtLeastTheMinimumVersion) {
  // The rules these cases show: version must be an integer number (3.0 is refused). A missing
  // version counts as 0. An unsigned version above the signed 64-bit range also counts as 0, so it
  // fails a minimum of 1. List elements are not inspected. Only the copper_rail and casinos
  // entries must be objects with non-empty text codes.
  const std::vector<ValidateCase> cases = {
      {"unchanged", [](Json&) {}, 3, true},
      {"equal version", [](Json& d) { d["version"] = 3; }, 3, true},
      {"older version", [](Json& d) { d["version"] = 2; }, 3, false},
      {"version 3.0", [](Json& d) { d["version"] = 3.0; }, 3, false},
      {"version 3.5", [](Json& d) { d["version"] = 3.5; }, 3, false},
      {"version as text", [](Json& d) { d["version"] = "4"; }, 3, false},
      {"version missing", [](Json& d) { d.erase("version"); }, 3, false},
      {"version missing counts as 0", [](Json& d) { d.erase("version"); }, 0, true},
      {"negative version counts as itself", [](Json& d) { d["version"] = -2; }, -5, true},
      {"negative version below minimum", [](Json& d) { d["version"] = -7; }, -5, false},
      {"version above signed 64-bit counts as 0", [](Json& d) { d["version"] = 9223372036854775808ull; }, 1,
       false},
      {"countries not an object", [](Json& d) { d["countries"] = Json::array(); }, 3, false},
      {"us_states missing", [](Json& d) { d.erase("us_states"); }, 3, false},
      {"hidden not an array", [](Json& d) { d["hidden"] = "T1"; }, 3, false},
      {"unknown missing", [](Json& d) { d.erase("unknown"); }, 3, false},
      {"list elements are not looked at", [](Json& d) { d["hidden"] = Json::parse("[1, null, {}]"); }, 3, true},
      {"products not an object", [](Json& d) { d["products"] = Json::array(); }, 3, false},
      {"copper_rail missing", [](Json& d) { d["products"].erase("copper_rail"); }, 3, false},
      {"casinos not an object", [](Json& d) { d["products"]["casinos"] = true; }, 3, false},
      {"blocked not an array", [](Json& d) { d["products"]["casinos"]["blocked"] = Json::object(); }, 3, false},
      {"empty blocked list", [](Json& d) { d["products"]["casinos"]["blocked"] = Json::array(); }, 3, true},
      {"empty code", [](Json& d) { d["products"]["casinos"]["blocked"][0]["code"] = ""; }, 3, false},
      {"code not text", [](Json& d) { d["products"]["copper_rail"]["blocked"][0]["code"] = 36; }, 3, false},
      {"bare text entry", [](Json& d) { d["products"]["casinos"]["blocked"].push_back("US-WA"); }, 3, false},
      {"further products are not checked",
       [](Json& d) { d["products"]["racing"] = Json::parse(R"({"blocked": [""]})"); }, 3, true},
  };
  for (const auto& c : cases) {
    Json doc = minimal_table();
    c.change(doc);
    // The document is validated from its dumped text. An accepted table must equal the changed
    // document, so validation does not rewrite it.
    const auto table = validate_regions(doc.dump(), c.min_version);
    EXPECT_EQ(table.has_value(), c.accepted) << c.name;
    if (table) {
      EXPECT_EQ(table->doc, doc) << c.name;
    }
  }
}

TEST(ValidateRegions, TextMustBeOneJsonObject) {
  const std::string good = minimal_table().dump();
  // White space around the object is allowed. A trailing value, truncation, a byte-order mark, an
  // array wrapper, empty text and comments are all refused.
  EXPECT_TRUE(validate_regions(" \n\t" + good + "\r\n ", 3));
  EXPECT_FALSE(validate_regions(good + " {}", 3));
  EXPECT_FALSE(validate_regions(good.substr(0, good.size() - 1), 3));
  EXPECT_FALSE(validate_regions("\xEF\xBB\xBF" + good, 3));  // a byte-order mark is not white space
  EXPECT_FALSE(validate_regions("[" + good + "]", 3));
  EXPECT_FALSE(validate_regions("", 3));
  EXPECT_FALSE(validate_regions(good + " // no comments", 3));
}

TEST(ValidateRegions, KeepsEveryMemberInItsOrder) {
  // Contains unknown members ("zeta", "x") and an extra product ("racing"), all of which must
  // survive in their order.
  const std::string text =
      R"({"zeta": 1, "version": 5, "products": {"casinos": {"blocked": [{"code": "FR", "x": 1}]},
      "copper_rail": {"blocked": []}, "racing": {"blocked": [{"code": "DE"}]}},
      "countries": {"FR": "France"}, "us_states": {}, "hidden": ["A1", "T1"], "unknown": []})";
  const auto table = validate_regions(text, 3);
  ASSERT_TRUE(table);
  EXPECT_EQ(keys_of(table->doc),
            (std::vector<std::string>{"zeta", "version", "products", "countries", "us_states", "hidden", "unknown"}));
  EXPECT_EQ(blocked_codes(*table, "casinos"), (std::vector<std::string_view>{"FR"}));
  EXPECT_EQ(blocked_codes(*table, "racing"), (std::vector<std::string_view>{"DE"}));
  EXPECT_TRUE(blocked_codes(*table, "copper_rail").empty());
  EXPECT_TRUE(region_listed(*table, "hidden", "A1"));
}

TEST(RegionLookups, BlockedCodesSkipWhatIsNotATextCode) {
  // Accepted even though product "a" has malformed entries, because only the two required
  // products' entries are checked.
  const auto table = validate_regions(R"({"products": {"a": {"blocked": [{"code": "AU"}, "KR", {"code": 5},
      {"name": "x"}, {"code": "US-WA"}]}, "b": {"blocked": {}}, "c": [], "copper_rail": {"blocked": []},
      "casinos": {"blocked": []}}, "countries": {}, "us_states": {}, "hidden": [], "unknown": [], "version": 0})",
                                      0);
  ASSERT_TRUE(table);
  // Bare text, non-text codes and entries without a code are skipped. A non-array blocked list, a
  // product that is not an object, or a missing product gives an empty result.
  EXPECT_EQ(blocked_codes(*table, "a"), (std::vector<std::string_view>{"AU", "US-WA"}));
  EXPECT_TRUE(blocked_codes(*table, "b").empty());
  EXPECT_TRUE(blocked_codes(*table, "c").empty());
  EXPECT_TRUE(blocked_codes(*table, "missing").empty());
}

TEST(RegionLookups, ListedCodesCompareExactly) {
  const RegionTable table = builtin_regions();
  // No normalisation is applied: case and trailing blanks make a code differ.
  EXPECT_TRUE(region_listed(table, "hidden", "T1"));
  EXPECT_FALSE(region_listed(table, "hidden", "t1"));
  EXPECT_TRUE(region_listed(table, "unknown", "ZZ"));
  EXPECT_FALSE(region_listed(table, "unknown", "ZZ "));
  // region_listed only searches arrays and table_has_key only searches objects, so each returns
  // false on the other kind.
  EXPECT_FALSE(region_listed(table, "countries", "AU"));  // not an array: holds nothing
  EXPECT_FALSE(region_listed(table, "missing", "T1"));
  EXPECT_TRUE(table_has_key(table, "countries", "AU"));
  EXPECT_FALSE(table_has_key(table, "countries", "au"));
  EXPECT_FALSE(table_has_key(table, "hidden", "T1"));
}

TEST(RegionLookups, TableInUseIsTheBuiltInCopyHere) {
  // Every call returns the same object.
  EXPECT_EQ(&load_regions(), &load_regions());
  EXPECT_EQ(load_regions().doc, builtin_regions().doc);
  // Without a table argument, blocked_codes and region_listed give the built-in answers here.
  EXPECT_EQ(blocked_codes("casinos"), (std::vector<std::string_view>{"US-WA", "AU", "KR"}));
  EXPECT_TRUE(blocked_codes("racing").empty());
  EXPECT_FALSE(region_listed("hidden", "t1"));
}

}  // namespace
}  // namespace qlm::regions
