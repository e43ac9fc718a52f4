/*
 * Decides whether a casino product is closed to a player, and why. A pass's first dot-separated
 * part is base64-decoded into JSON claims. residence picks the region to judge from those claims
 * and the clock. normalise_code turns each raw code into a canonical one checked against the
 * region table. closed_reason then tests the declared and judged regions against the product's
 * blocked codes. Each question has one overload that takes a table and one that uses load_regions.
 * Malformed claims read as defaults, which leave the casino closed instead of failing.
 */
#include "regions/closing_rules.hpp"

#include <time.h>

#include <algorithm>

#include "core/base64.hpp"
#include "core/unicode_text.hpp"

namespace qlm::regions {

using core::char_count;
using core::is_utf8;
using core::trim_white_space;
using core::upper_case;

namespace {

// Claims are read leniently: a missing member or one of another type is the default.
std::string claim_text(const PassClaims& claims, std::string_view key) {
  // A value that is not an object, such as the null from a failed decode, makes every claim read
  // as absent.
  if (!claims.is_object()) return {};
  const auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent "lo" or "ct" reads as 0, so its time is long past.
double claim_number(const PassClaims& claims, std::string_view key) {
  if (!claims.is_object()) return 0;
  const auto it = claims.find(key);
  return it != claims.end() && it->is_number() ? it->get<double>() : 0;
}

// Only a JSON true counts; "true" or 1 read as false.
bool claim_true(const PassClaims& claims, std::string_view key) {
  if (!claims.is_object()) return false;
  const auto it = claims.find(key);
  return it != claims.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Example: " us_ca " is trimmed and upper-cased to "US_CA", then becomes "US-CA". It stays "US-CA"
// when us_states has "CA" and falls back to "US" otherwise. "usa" gives "" because the country
// part has three characters.
std::string normalise_code(const RegionTable& table, std::string_view code) {
  std::string text = upper_case(trim_white_space(code));
  std::replace(text.begin(), text.end(), '_', '-');
  // The hidden and unknown lists are matched exactly after upper-casing and dash replacement.
  // Their entries must already be in that form to match.
  if (region_listed(table, "hidden", text)) return "T1";
  if (text.empty() || region_listed(table, "unknown", text)) return {};
  const auto dash = text.find('-');
  // Without a dash, npos takes the whole text as the country.
  const std::string country = text.substr(0, dash);
  if (char_count(country) != 2 || !table_has_key(table, "countries", country)) return {};
  if (country == "US" && dash != std::string::npos) {
    // The dash is at byte 2 here, because the country is exactly "US". For "US-", the state is
    // empty.
    const std::string state = text.substr(3);
    return table_has_key(table, "us_states", state) ? "US-" + state : "US";
  }
  return country;  // a subdivision of any other country is dropped
}

std::string normalise_code(std::string_view code) { return normalise_code(load_regions(), code); }

// Codes compare byte for byte, so they must already be normalised. Blocked "US" blocks "US-CA"
// because the next character is '-'. Blocked "US-C" does not block "US-CA".
bool is_blocked(const RegionTable& table, std::string_view product, std::string_view code) {
  for (const std::string_view blocked : blocked_codes(table, product)) {
    if (code == blocked) return true;
    if (code.size() > blocked.size() && code.starts_with(blocked) && code[blocked.size()] == '-') return true;
  }
  return false;
}

bool is_blocked(std::string_view product, std::string_view code) { return is_blocked(load_regions(), product, code); }

std::string_view closed_reason(const RegionTable& table, std::string_view product, std::string_view declared,
                               std::string_view location) {
  if (!table_has_key(table, "products", product)) return kReasonProduct;
  const std::string d = normalise_code(table, declared);
  // kReasonNone is a closed reason. Only kOpen, the empty text, means open. A missing, hidden or
  // state-less US declaration therefore closes every product.
  if (d.empty() || d == "T1" || d == "US") return kReasonNone;
  if (is_blocked(table, product, d)) return kReasonResidence;
  const std::string l = normalise_code(table, location);
  // A hidden location closes every product, before the unknown test.
  if (l == "T1") return kReasonHidden;
  // The stand-alone game needs a known location; the venue inside the RPG does not.
  if (l.empty() && product == "casinos") return kReasonUnknown;
  if (is_blocked(table, product, l)) return kReasonLocation;
  return kOpen;
}

std::string_view closed_reason(std::string_view product, std::string_view declared, std::string_view location) {
  return closed_reason(load_regions(), product, declared, location);
}

// Order matters. A hidden current region ("g") wins outright. While "lo" lies in the future, the
// declared region "d" is used. Otherwise a confirmed US state "c" replaces the current region
// within its window.
std::string residence(const RegionTable& table, const PassClaims& claims, double now) {
  std::string current = normalise_code(table, claim_text(claims, "g"));
  if (current == "T1") return current;
  if (claim_number(claims, "lo") > now) return normalise_code(table, claim_text(claims, "d"));
  std::string confirmed = normalise_code(table, claim_text(claims, "c"));
  const double window = claim_true(claims, "cn") ? kConfirmedWindowLong : kConfirmedWindow;
  if (!confirmed.starts_with("US-")) return current;
  // Example: now 1,000,000 and ct 500,000 give an age of 500,000, which is under 604,800 when cn
  // is not true, so the confirmation still counts. A ct later than now gives a negative age, which
  // also counts.
  if (!(now - claim_number(claims, "ct") < window)) return current;
  // A confirmation counts only while the player is still where it was made.
  return normalise_code(table, claim_text(claims, "cg")) == current ? confirmed : current;
}

std::string residence(const PassClaims& claims, double now) { return residence(load_regions(), claims, now); }

// Only a declared US state can need the check. The answer is true when either product is closed
// for an unknown or blocked location at the judged region.
bool needs_location_check(const RegionTable& table, const PassClaims& claims, double now) {
  const std::string declared = claim_text(claims, "d");
  if (!normalise_code(table, declared).starts_with("US-")) return false;
  const std::string location = residence(table, claims, now);
  for (const char* product : {"copper_rail", "casinos"}) {
    const auto reason = closed_reason(table, product, declared, location);
    if (reason == kReasonUnknown || reason == kReasonLocation) return true;
  }
  return false;
}

bool needs_location_check(const PassClaims& claims, double now) {
  return needs_location_check(load_regions(), claims, now);
}

// Without a dot, the whole pass is decoded. A failed base64 or JSON step gives null, which the
// claim readers treat as all absent.
PassClaims pass_claims(std::string_view pass) {
  const std::string_view first = trim_white_space(pass.substr(0, pass.find('.')));
  const auto bytes = core::base64_decode(first);
  if (!bytes) return nullptr;
  auto claims = parse_json_text(*bytes);
  if (!claims) return nullptr;
  return std::move(*claims);
}

// An absent or empty pass is closed without decoding. Any reason other than kOpen counts as
// closed.
bool casinos_open(std::optional<std::string_view> pass, double now) {
  if (!pass || pass->empty()) return false;
  const PassClaims claims = pass_claims(*pass);
  return closed_reason("casinos", claim_text(claims, "d"), residence(claims, now)) == kOpen;
}

// An absent pass decodes as empty text, giving null claims and so false. needs_location_check
// covers both products, so the casinos reason is tested again on its own.
bool casinos_need_location(std::optional<std::string_view> pass, double now) {
  const PassClaims claims = pass_claims(pass.value_or(std::string_view()));
  if (!needs_location_check(claims, now)) return false;
  const auto reason = closed_reason("casinos", claim_text(claims, "d"), residence(claims, now));
  return reason == kReasonUnknown || reason == kReasonLocation;
}

// One reading of the clock for both questions, so they judge the same instant.
bool casinos_need_location(std::optional<std::string_view> pass) { return casinos_need_location(pass, now_seconds()); }

// A failed clock read or a negative seconds count gives 0. Example: tv_sec 100 and tv_nsec
// 500,000,000 give 100.5.
double now_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace qlm::regions
