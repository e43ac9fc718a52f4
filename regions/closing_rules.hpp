#pragma once
// Whether a casino product is open to a player, decided from the region claims in the session's pass
// and the region table. Nothing here fails: malformed input falls back to defaults that keep the casino
// closed. The overloads taking a table exist for tests; the program uses the table in use.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "regions/region_table.hpp"

namespace qlm::regions {

// The JSON value decoded from a pass; null when it could not be decoded.
using PassClaims = nlohmann::ordered_json;

// Reasons a product is closed; kOpen (empty) when it is not.
inline constexpr std::string_view kOpen = "";
inline constexpr std::string_view kReasonProduct = "product";
inline constexpr std::string_view kReasonNone = "none";
inline constexpr std::string_view kReasonResidence = "residence";
inline constexpr std::string_view kReasonHidden = "hidden";
inline constexpr std::string_view kReasonUnknown = "unknown";
inline constexpr std::string_view kReasonLocation = "location";

// Windows during which a confirmed state stands in for the current region.
inline constexpr double kConfirmedWindow = 604'800;          // 7 days
inline constexpr double kConfirmedWindowLong = 2'592'000;    // 30 days, when `cn` is true

// Canonical region code: "", "T1", a country ("AU"), "US" (state not known) or "US-" and a state.
std::string normalise_code(const RegionTable& table, std::string_view code);
std::string normalise_code(std::string_view code);

bool is_blocked(const RegionTable& table, std::string_view product, std::string_view code);
bool is_blocked(std::string_view product, std::string_view code);

std::string_view closed_reason(const RegionTable& table, std::string_view product, std::string_view declared,
                               std::string_view location);
std::string_view closed_reason(std::string_view product, std::string_view declared, std::string_view location);

// The region the pass is judged by at `now` (seconds since 1970).
std::string residence(const RegionTable& table, const PassClaims& claims, double now);
std::string residence(const PassClaims& claims, double now);

// Whether a location check with the player's phone could open one of the casino products.
bool needs_location_check(const RegionTable& table, const PassClaims& claims, double now);
bool needs_location_check(const PassClaims& claims, double now);

// The claims carried base64-encoded in the pass's first part.
PassClaims pass_claims(std::string_view pass);

bool casinos_open(std::optional<std::string_view> pass, double now);
bool casinos_need_location(std::optional<std::string_view> pass, double now);
bool casinos_need_location(std::optional<std::string_view> pass);

// Seconds since 1970 from the precise system clock; 0 for a clock set before 1970.
double now_seconds();

}  // namespace qlm::regions
