#include "regions/closing_rules.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace qlm::regions {
namespace {
using Json = nlohmann::ordered_json;

constexpr double kNow = 1'800'000'000;  // whole seconds, so the borders below are exact
constexpr double kDay = 86'400;

std::string make_pass(const std::string& claims_json) { return core::base64_encode(claims_json) + ".c2ln"; }

TEST(NormaliseCode, GivesTheCanonicalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" us_wa\t", "US-WA"},
      {"\u00a0us_wa\u3000", "US-WA"},  // Unicode white space, not only ASCII blanks
      {"\u200bau", ""},                // a zero-width space is not white space
      {"us", "US"},
      {"US-ZZ", "US"},
      {"US-UM", "US"},
      {"US-", "US"},
      {"us-wa-x", "US"},
      {"au-nsw", "AU"},
      {"au", "AU"},
      {"XX", ""},
      {"zz", ""},
      {"", ""},
      {" \n ", ""},
      {"t1", "T1"},
      {"GBR", ""},
      {"QQ", ""},
      {"-AU", ""},
      {"\u00df", "SS"},      // German sharp s upper-cases to two letters: South Sudan
      {"\u00df-x", "SS"},
      {"\u017f\u017f", "SS"},  // long s upper-cases to S
  };
  for (const auto& [code, canonical] : cases) EXPECT_EQ(normalise_code(code), canonical) << '"' << code << '"';
}

TEST(NormaliseCode, HiddenAndUnknownListsComeBeforeTheCountries) {
  const auto table = validate_regions(R"({"version": 0, "hidden": ["T1", "A1"], "unknown": ["AU"],
      "countries": {"AU": "", "A1": "", "\u00c9T": ""}, "us_states": {},
      "products": {"copper_rail": {"blocked": []}, "casinos": {"blocked": []}}})",
                                      0);
  ASSERT_TRUE(table);
  EXPECT_EQ(normalise_code(*table, "a1"), "T1");
  EXPECT_EQ(normalise_code(*table, "au"), "");
  EXPECT_EQ(normalise_code(*table, "\u00e9t"), "\u00c9T");  // two characters, three bytes
}

RegionTable table_blocking(const std::string& codes) {
  auto table = validate_regions(R"({"version": 0, "hidden": ["T1"], "unknown": [], "countries": {}, "us_states": {},
      "products": {"copper_rail": {"blocked": []}, "casinos": {"blocked": )" + codes + "}}}",
                                0);
  return std::move(*table);
}

TEST(IsBlocked, MatchesTheCodeOrItsSubdivisions) {
  const RegionTable us = table_blocking(R"([{"code": "US"}])");
  EXPECT_TRUE(is_blocked(us, "casinos", "US"));
  EXPECT_TRUE(is_blocked(us, "casinos", "US-WA"));
  EXPECT_FALSE(is_blocked(us, "casinos", "USA"));
  EXPECT_FALSE(is_blocked(us, "copper_rail", "US-WA"));
  const RegionTable wa = table_blocking(R"([{"code": "US-WA"}, {"code": "US-W"}])");
  EXPECT_TRUE(is_blocked(wa, "casinos", "US-WA"));
  EXPECT_FALSE(is_blocked(wa, "casinos", "US"));
  EXPECT_FALSE(is_blocked(wa, "casinos", "US-WY"));
  const RegionTable none = table_blocking("[]");
  EXPECT_FALSE(is_blocked(none, "casinos", "US-WA"));
}

TEST(ClosedReason, FirstMatchingReasonWins) {
  struct Case {
    const char* product;
    const char* declared;
    const char* location;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"racing", "AU", "AU", kReasonProduct},  // not a casino product, whatever the regions
      {"", "US-CA", "US-CA", kReasonProduct},
      {"casinos", "US", "US-WA", kReasonNone},
      {"casinos", "", "US-CA", kReasonNone},
      {"casinos", "t1", "US-CA", kReasonNone},
      {"casinos", "QQ", "US-CA", kReasonNone},
      {"casinos", "US-WA", "T1", kReasonResidence},  // residence before a hidden location
      {"casinos", "us_wa", "US-CA", kReasonResidence},
      {"casinos", "AU", "", kReasonResidence},
      {"casinos", "KR-11", "US-CA", kReasonResidence},
      {"copper_rail", "AU", "US-CA", kReasonResidence},
      {"casinos", "US-CA", "T1", kReasonHidden},
      {"copper_rail", "US-CA", "xx", kOpen},  // the venue in the RPG opens without a known location
      {"casinos", "US-CA", "", kReasonUnknown},
      {"casinos", "US-CA", "XX", kReasonUnknown},
      {"casinos", "US-CA", "US-WA", kReasonLocation},
      {"copper_rail", "US-CA", "US-WA", kReasonLocation},
      {"casinos", "US-CA", "au-nsw", kReasonLocation},
      {"casinos", "US-CA", "US-CA", kOpen},
      {"casinos", "US-CA", "US", kOpen},  // a state not known is not the blocked state
      {"casinos", "FR", "DE", kOpen},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closed_reason(c.product, c.declared, c.location), c.reason)
        << c.product << " / " << c.declared << " / " << c.location;
  }
}

TEST(ClosedReason, EmptyBlockedListClosesNothing) {
  const RegionTable none = table_blocking("[]");
  EXPECT_EQ(closed_reason(none, "casinos", "US-WA", "US-WA"), kReasonNone);  // no such country in this table
  const RegionTable real_countries = [] {
    auto t = builtin_regions();
    t.doc["products"]["casinos"]["blocked"] = Json::array();
    return t;
  }();
  EXPECT_EQ(closed_reason(real_countries, "casinos", "AU", "KR"), kOpen);
  EXPECT_EQ(closed_reason(real_countries, "copper_rail", "AU", "KR"), kReasonResidence);
}

struct ResidenceCase {
  const char* name;
  const char* claims;
  const char* expected;
};

TEST(Residence, PicksTheRegionByTheTimeWindows) {
  const std::string now = std::to_string(static_cast<long long>(kNow));
  auto at = [&](double offset) { return std::to_string(static_cast<long long>(kNow + offset)); };
  const std::string confirmed = R"("g": "US-WA", "c": "us-or", "cg": "US-WA")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"g": "US-WA", "d": "us-ca", "lo": )" + at(3600) + "}", "US-CA"},
      {R"({"g": "US-WA", "d": "us-ca", "lo": )" + at(-3600) + "}", "US-WA"},
      {R"({"g": "US-WA", "d": "us-ca", "lo": )" + now + "}", "US-WA"},  // not later than now
      {R"({"g": "US-WA", "d": "us-ca", "lo": )" + now + ".5}", "US-CA"},
      {R"({"g": "US-WA", "d": "us-ca", "lo": ")" + at(3600) + "\"}", "US-WA"},  // a text is no number
      {R"({"g": "t1", "d": "us-ca", "lo": )" + at(3600) + "}", "T1"},
      {"{" + confirmed + R"(, "ct": )" + at(-3 * kDay) + "}", "US-OR"},
      {"{" + confirmed + R"(, "ct": )" + at(-604'799) + "}", "US-OR"},
      {"{" + confirmed + R"(, "ct": )" + at(-604'800) + "}", "US-WA"},  // the window's end is outside it
      {"{" + confirmed + R"(, "ct": )" + at(-8 * kDay) + "}", "US-WA"},
      {"{" + confirmed + R"(, "cn": true, "ct": )" + at(-8 * kDay) + "}", "US-OR"},
      {"{" + confirmed + R"(, "cn": true, "ct": )" + at(-2'591'999) + "}", "US-OR"},
      {"{" + confirmed + R"(, "cn": true, "ct": )" + at(-2'592'000) + "}", "US-WA"},
      {"{" + confirmed + R"(, "cn": "true", "ct": )" + at(-8 * kDay) + "}", "US-WA"},
      {"{" + confirmed + R"(, "cn": 1, "ct": )" + at(-8 * kDay) + "}", "US-WA"},
      {"{" + confirmed + R"(, "ct": )" + at(kDay) + "}", "US-OR"},  // a confirmation from the future passes
      {"{" + confirmed + "}", "US-WA"},                              // no time: confirmed in 1970
      {R"({"g": "US-WA", "c": "us-or", "cg": "US-ID", "ct": )" + at(-kDay) + "}", "US-WA"},
      {R"({"g": "US-WA", "c": "CA", "cg": "US-WA", "ct": )" + at(-kDay) + "}", "US-WA"},
      {R"({"g": "US-WA", "c": "US", "cg": "US-WA", "ct": )" + at(-kDay) + "}", "US-WA"},
      {R"({"c": "us-or", "ct": )" + at(-kDay) + "}", "US-OR"},  // no current region on either side
      {R"({"g": "au_nsw"})", "AU"},
      {R"({"g": 5})", ""},
      {"[\"US-WA\"]", ""},
      {"null", ""},
  };
  for (const auto& [claims, expected] : cases) {
    EXPECT_EQ(residence(Json::parse(claims), kNow), expected) << claims;
  }
}

TEST(NeedsLocationCheck, OnlyForADeclaredStateClosedByLocation) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"d": "US-CA", "g": "US-WA"})", true},  // location
      {R"({"d": "US-CA"})", true},                // unknown location for the stand-alone game
      {R"({"d": "us_ca", "g": "XX"})", true},
      {R"({"d": "US-CA", "g": "US-CA"})", false},
      {R"({"d": "US-CA", "g": "T1"})", false},  // hidden: a check cannot tell
      {R"({"d": "US-WA", "g": "US-CA"})", false},  // closed by residence
      {R"({"d": "AU", "g": "US-WA"})", false},
      {R"({"d": "US", "g": "US-WA"})", false},
      {R"({"g": "US-WA"})", false},
      {"null", false},
  };
  for (const auto& [claims, expected] : cases) {
    EXPECT_EQ(needs_location_check(Json::parse(claims), kNow), expected) << claims;
  }
}

TEST(PassClaims, DecodesOnlyCanonicalStandardBase64OfOneJsonValue) {
  const std::string claims = R"({"d":"US-CA","g":"US-CA","n":"??>>>"})";
  const std::string encoded = core::base64_encode(claims);
  ASSERT_NE(encoded.find_first_of("+/"), std::string::npos);  // so the URL-safe case differs
  ASSERT_NE(encoded.find('='), std::string::npos);
  const Json expected = Json::parse(claims);

  EXPECT_EQ(pass_claims(encoded + ".sig.more"), expected);
  EXPECT_EQ(pass_claims(encoded), expected);
  EXPECT_EQ(pass_claims(" \u3000" + encoded + "\t.sig"), expected);
  EXPECT_EQ(pass_claims(core::base64_encode(" [1, 2] \n")), Json::parse("[1,2]"));

  std::string url_safe = encoded;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string unpadded = encoded.substr(0, encoded.find('='));
  std::string loose_bits = core::base64_encode("{}");  // "e30=": the last "0" carries no bits
  loose_bits[2] = '1';
  const std::vector<std::string> failing = {
      url_safe + ".sig",
      unpadded + ".sig",
      loose_bits,
      encoded.substr(0, 4) + " " + encoded.substr(4),
      "=" + encoded,
      core::base64_encode("not json"),
      core::base64_encode("\xEF\xBB\xBF{}"),
      core::base64_encode("{\"d\": \"\xff\"}"),
      core::base64_encode("{} {}"),
      core::base64_encode(""),
      "",
      ".e30=",
  };
  for (const auto& pass : failing) EXPECT_TRUE(pass_claims(pass).is_null()) << pass;
}

TEST(CasinosOpen, AnswersForThePassAtAGivenTime) {
  struct Case {
    std::optional<std::string> pass;
    bool open;
    bool need_location;
  };
  const std::string recent = std::to_string(static_cast<long long>(kNow - kDay));
  const std::vector<Case> cases = {
      {std::nullopt, false, false},
      {"", false, false},
      {"%%%", false, false},
      {make_pass(R"({"d": "US-CA", "g": "US-CA"})"), true, false},
      {make_pass(R"({"d": "US-CA", "g": "US-WA"})"), false, true},
      {make_pass(R"({"d": "US-CA"})"), false, true},
      {make_pass(R"({"d": "US-CA", "g": "T1"})"), false, false},
      {make_pass(R"({"d": "AU", "g": "US-CA"})"), false, false},
      {make_pass(R"({"d": "FR", "g": "DE"})"), true, false},
      {make_pass(R"({"d": "US-CA", "g": "US-WA", "c": "US-CA", "cg": "US-WA", "ct": )" + recent + "}"), true,
       false},
      {make_pass(R"({"d": "US-CA", "g": "US-WA", "lo": )" + std::to_string(kNow + kDay) + "}"), true, false},
  };
  for (const auto& c : cases) {
    const auto pass = c.pass ? std::optional<std::string_view>(*c.pass) : std::nullopt;
    EXPECT_EQ(casinos_open(pass, kNow), c.open) << c.pass.value_or("(none)");
    EXPECT_EQ(casinos_need_location(pass, kNow), c.need_location) << c.pass.value_or("(none)");
  }
}

TEST(CasinosOpen, UnreadablePassesStayClosedWithoutALocationCheck) {
  const std::string claims = R"({"d":"US-CA","g":"US-WA","n":"??>>>"})";
  std::string url_safe = core::base64_encode(claims);
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::string unpadded = core::base64_encode(claims).substr(0, core::base64_encode(claims).find('='));
  for (const auto& pass : {url_safe, unpadded}) {
    EXPECT_FALSE(casinos_open(pass, kNow)) << pass;
    EXPECT_FALSE(casinos_need_location(pass)) << pass;
  }
  EXPECT_TRUE(casinos_need_location(make_pass(claims)));  // the same claims, readable, read the clock
}

TEST(NowSeconds, ReadsTheSystemClock) {
  const auto before = static_cast<double>(std::time(nullptr));
  const double now = now_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<double>(std::time(nullptr)) + 1);
}

}  // namespace
}  // namespace qlm::regions
