// One whole document of KB kilobytes (default 2,500, about 17,000 files' list) served at KB_PER_S (default
// 50) through the download agent: the seconds it took and whether it arrived. Measured, not asserted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/file_list.hpp"
#include "core/http.hpp"
#include "tests/support/standin_server.hpp"

int main(int argc, char** argv) {
  const std::size_t kb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'500;
  const std::size_t rate = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50;
  qlm::test::StandinServer server;
  auto reply = qlm::test::Reply::ok(std::string(kb * 1'000, 'l'));
  reply.bytes_per_second = rate * 1'000;
  server.script("/list.json", {reply});
  auto agent = qlm::core::download_agent();
  const auto t0 = std::chrono::steady_clock::now();
  auto body = qlm::core::get_capped(*agent, server.base() + "/list.json", qlm::core::file_list_cap);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu KB at %zu KB/s: %s after %.1f s (%zu requests)\n", kb, rate,
              body ? "arrived" : ("failed: " + body.error().text).c_str(), s, server.log().size());
  return 0;
}
