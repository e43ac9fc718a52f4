// Downloads 10 s worth of bytes at a fixed limit and prints the rate achieved against the limit.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/download.hpp"
#include "tests/support/standin_server.hpp"

int main() {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  const double seconds = 10;
  fs::path part = fs::temp_directory_path() / "qlm-rate-limit-bench.part";
  qlm::test::StandinServer server;
  auto agent = qlm::core::download_agent();
  int status = 0;
  for (std::uint64_t limit : {1'000'000ULL, 10'000'000ULL}) {
    std::string body(static_cast<std::size_t>(limit * seconds), 'q');
    server.script("/files/x.zst", {qlm::test::Reply::ok(body)});
    fs::remove(part);
    qlm::core::JobControl control;
    control.set_limit(limit);
    std::uint64_t reports = 0;
    Clock::time_point first_byte{};
    auto start = Clock::now();
    auto done = qlm::core::download_resumable(*agent, server.base() + "/files/x.zst", part, body.size(), control,
                                              [&](std::uint64_t n) {
                                                if (n > 0 && reports++ == 0) first_byte = Clock::now();
                                              });
    auto end = Clock::now();
    // The limit governs the body; the request's own set-up (connection, TLS, the server's first byte)
    // is shown apart.
    double setup = std::chrono::duration<double>(first_byte - start).count();
    double took = std::chrono::duration<double>(end - first_byte).count();
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().text.c_str());
      status = 1;
      continue;
    }
    double rate = static_cast<double>(body.size()) / took;
    std::printf(
        "limit %8.0f B/s: %zu bytes in %.3f s after the first byte (set-up %.3f s) = %10.0f B/s, ratio %.4f "
        "(%+.2f%%), %llu writes, reads of at most %zu bytes\n",
        static_cast<double>(limit), body.size(), took, setup, rate, rate / static_cast<double>(limit),
        (rate / static_cast<double>(limit) - 1) * 100, static_cast<unsigned long long>(reports),
        qlm::core::download_read_size(limit));
    server.clear_scripts();
  }
  fs::remove(part);
  return status;
}
