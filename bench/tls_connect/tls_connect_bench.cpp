// Cost of a fresh TLS connection to the loopback stand-in: the agent (built-in roots parsed once and
// shared) against a plain libcurl handle given the same bundle as a blob (parsed per connection).
// Run in a dev build (the stand-in's certificate comes from the test CA).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "core/build_config.hpp"
#include "core/http.hpp"
#include "tests/support/standin_server.hpp"

namespace {

qlm::test::StandinServer& server() {
  static qlm::test::StandinServer s;
  static bool scripted = (s.script("/doc", {qlm::test::Reply::ok("x")}), true);
  (void)scripted;
  return s;
}

void AgentFreshConnection(benchmark::State& state) {
  if (!qlm::core::build::dev) return state.SkipWithError("needs a dev build");
  const std::string address = server().base() + "/doc";
  for (auto _ : state) {
    auto agent = qlm::core::download_agent();  // a new agent has no open connection
    auto got = qlm::core::collect(*agent, {.address = address}, 16);
    if (got.body != "x") state.SkipWithError(got.exchange.error.c_str());
  }
}
BENCHMARK(AgentFreshConnection)->Unit(benchmark::kMillisecond);

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BlobPerConnection(benchmark::State& state) {
  if (!qlm::core::build::dev) return state.SkipWithError("needs a dev build");
  const std::string address = server().base() + "/doc";
  const std::string_view roots = qlm::core::build::trusted_roots_pem();
  for (auto _ : state) {
    CURL* c = curl_easy_init();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("request failed");
    curl_easy_cleanup(c);
  }
}
BENCHMARK(BlobPerConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
