/*
 * Google Benchmark timings for the region code: parsing the built-in table, normalising region
 * codes, and reading a Base64-encoded pass to decide whether casinos are open and whether they
 * need a location.
 */
#include <benchmark/benchmark.h>

#include "core/base64.hpp"
#include "regions/closing_rules.hpp"
#include "regions/region_table.hpp"

namespace {
using namespace qlm::regions;

void BM_ParseBuiltInTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(builtin_regions());
}
BENCHMARK(BM_ParseBuiltInTable);

void BM_NormaliseCode(benchmark::State& state) {
  // Loading the regions once before the loop keeps the load out of the timing, so only the lookup
  // is measured.
  load_regions();
  // "ZW" sits at the end of the name-ordered countries, the worst case of the key search.
  const char* codes[] = {" us_wa ", "au-nsw", "ZW", "xx"};
  std::size_t i = 0;
  // The mask `& 3` cycles the index 0, 1, 2, 3, 0, … through the four codes, mixing separators,
  // case, the worst case and an unknown code.
  for (auto _ : state) benchmark::DoNotOptimize(normalise_code(codes[i++ & 3]));
}
BENCHMARK(BM_NormaliseCode);

void BM_CasinosOpenAndNeedLocation(benchmark::State& state) {
  load_regions();
  // The pass is Base64 of a JSON object followed by ".sig"; the time checked below is 100,000
  // later than its "ct" field.
  const std::string pass =
      qlm::core::base64_encode(R"({"g":"US-WA","d":"US-CA","lo":0,"c":"US-OR","ct":1799900000,"cg":"US-WA"})") +
      ".sig";
  for (auto _ : state) {
    benchmark::DoNotOptimize(casinos_open(pass, 1'800'000'000));
    benchmark::DoNotOptimize(casinos_need_location(pass, 1'800'000'000));
  }
}
BENCHMARK(BM_CasinosOpenAndNeedLocation);
}  // namespace
