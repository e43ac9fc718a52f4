// Runs the launcher's self-update on a folder, killed (SIGKILL) at its nth file operation. A program of
// its own, started fresh for each kill: forking the test program instead copies it mid-way through other
// threads' work (the stand-in server still answering the last one), and the copy can wait forever on a
// lock that one of them held.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/self_update.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "tests/client/game_world.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <launcher folder> <registry folder> <kill at>\n", argv[0]);
    return 2;
  }
  qlm::platform::set_registry_store_folder(std::filesystem::path(argv[2]));
  const int kill_at = std::stoi(argv[3]);
  int seen = 0;
  qlm::platform::testing::set_fault_hook(
      [&](qlm::platform::testing::Op, const std::filesystem::path&, const std::filesystem::path&) {
        if (++seen == kill_at) ::kill(::getpid(), SIGKILL);
        return std::error_code();
      });
  auto app = std::make_shared<qlm::client::App>();
  qlm::test::EventHost host(app);
  qlm::client::client_self_update(host, *app, argv[1], std::chrono::milliseconds(0));
  return 0;
}
