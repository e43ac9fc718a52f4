// Start-up of the host to the page's load: the host test program with --quit-on-load (window, web
// context, persistent data folder, asset store, global object, and the page's first command) against a
// bare WebKitGTK view, each started as a new process under a private Xvfb. The first start of each is
// left out: these are warm figures.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "tests/window/harness.hpp"

namespace {
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> time_starts(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int runs) {
  std::vector<double> ms;
  for (int i = 0; i <= runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = qlm::test::run_program(argv, cwd, {}, 30);
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r.code != 0 || r.out.find("loaded") == std::string::npos) {
      std::fprintf(stderr, "%s did not load (exit %d)\n", argv[0].c_str(), r.code);
      continue;
    }
    if (i > 0) ms.push_back(elapsed);  // the first start warms the caches
  }
  return ms;
}
}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 8;
  qlm::test::WindowHarness harness;
  auto host = time_starts({QLM_HOST_TEST_APP, "--quit-on-load"}, harness.home(), runs);
  auto bare = time_starts({QLM_BARE_VIEW}, harness.home(), runs);
  if (host.empty() || bare.empty()) return 1;
  std::printf("start to page loaded, warm, %d runs each (median / min):\n", runs);
  std::printf("  host      %7.1f ms / %7.1f ms\n", median(host), *std::min_element(host.begin(), host.end()));
  std::printf("  bare view %7.1f ms / %7.1f ms\n", median(bare), *std::min_element(bare.begin(), bare.end()));
  std::printf("  ratio host / bare view: %.2f\n", median(host) / median(bare));
  return 0;
}
