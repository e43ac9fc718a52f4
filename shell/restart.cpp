/*
 * Starts a new copy of the program, then ends this one with code 0 even when that start fails.
 */
#include "shell/restart.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/process.hpp"

namespace qlm::shell {

void restart_program(const std::filesystem::path& program, std::vector<std::string> args) {
  if (args.empty())
    args.push_back(program.string());
  else
    args.front() = program.string();
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  // When the current folder cannot be read, the new copy starts in the root folder.
  if (ec) here = "/";
  if (auto started = platform::start_process(args, here); !started) {
    std::fprintf(stderr, "restart: could not start %s: %s\n", program.c_str(), started.error().c_str());
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qlm::shell
