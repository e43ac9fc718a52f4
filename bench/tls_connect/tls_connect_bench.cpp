// Cost of a new TLS connection to the loopback stand-in: the agent (built-in roots parsed once and shared)
// against a plain libcurl handle given the same bundle as a blob (parsed per connection). Both sides keep
// one handle for the whole run, as the launcher does, and the stand-in closes each connection after its
// answer, so every request opens a new one on either side. Compare the CPU column: this thread's own time,
// not the stand-in's threads and not time spent waiting for them.
// Run in a dev build (the stand-in's certificate comes from the test CA).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "core/build_config.hpp"
#include "core/http.hpp"
#include "tests/support/standin_server.hpp"

namespace {

qlm::test::StandinServer& server() {
  static qlm::test::StandinServer s;
  static bool scripted = (s.script("/doc", {qlm::test::Reply::ok("x", {{"Connection", "close"}})}), true);
  (void)scripted;
  return s;
}

void AgentNewConnection(benchmark::State& state) {
  if (!qlm::core::build::dev) return state.SkipWithError("needs a dev build");
  const std::string address = server().base() + "/doc";
  auto agent = qlm::core::download_agent();
  for (auto _ : state) {
    auto got = qlm::core::collect(*agent, {.address = address}, 16);
    if (got.body != "x") state.SkipWithError(got.exchange.error.c_str());
  }
}
BENCHMARK(AgentNewConnection)->Unit(benchmark::kMicrosecond);

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BlobPerConnection(benchmark::State& state) {
  if (!qlm::core::build::dev) return state.SkipWithError("needs a dev build");
  const std::string address = server().base() + "/doc";
  const std::string_view roots = qlm::core::build::trusted_roots_pem();
  CURL* c = curl_easy_init();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  long connects = 0;
  for (auto _ : state) {
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("request failed");
    long n = 0;
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &n);
    connects += n;
  }
  curl_easy_cleanup(c);
  // 1 when every request opened a connection of its own, as the agent's do.
  state.counters["connects_per_request"] = static_cast<double>(connects) / static_cast<double>(state.iterations());
}
BENCHMARK(BlobPerConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
