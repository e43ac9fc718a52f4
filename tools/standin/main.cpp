// qlm-standin --root ROOT [--port N]
//
// Serves ROOT (a folder that qlm-release published into) over HTTPS on 127.0.0.1 with the build's test
// certificate until interrupted. Prints the address it listens on as its first line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/standin_server.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: qlm-standin --root ROOT [--port N]\n");
      return 2;
    }
  }
  if (root.empty() || !std::filesystem::is_directory(root)) {
    std::fprintf(stderr, "usage: qlm-standin --root ROOT [--port N]\n(ROOT must be a folder)\n");
    return 2;
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  qlm::test::StandinServer::Options options;
  options.port = port;
  qlm::test::StandinServer server(options);
  server.serve_folder(std::filesystem::absolute(root));
  std::printf("%s\n", server.base().c_str());
  std::fflush(stdout);
  while (!g_stop) server.nap(std::chrono::milliseconds(100));
  server.stop();
  return 0;
}
