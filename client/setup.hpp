#pragma once
// Start-up of the window side: loading the settings, taking over a game install named by the command
// line or an installer, finding games installed elsewhere, and a second start of the program.
#include <filesystem>
#include <string>
#include <vector>

#include "client/app.hpp"
#include "shell/host.hpp"

namespace qlm::client {

// The setup hook: runs once on the main thread after the window exists, before any command. Never fails.
void setup_app(shell::Host& host, const std::vector<std::string>& args);

// Adopts the folder after the first `--adopt` (else the registry's `Adopt` value), looks for games
// installed elsewhere, and saves the settings when it set a folder.
void adopt_and_detect(App& app, const std::vector<std::string>& args);

// A second copy of the program started: with `--adopt` it adopts and tells the page; always brings the
// window forward. `cwd` is not used.
void single_instance_callback(shell::Host& host, std::vector<std::string> args, std::string cwd);

// The window closed: a running job stops as the player's stop does, keeping what it has downloaded.
void window_closed(shell::Host& host);

// The launcher's own update, which setup starts on a thread of its own when the program runs from an
// installed folder. The file that implements it registers it with a static SelfUpdateRegistration.
using SelfUpdateRun = void (*)(shell::Host& host, std::filesystem::path folder);
struct SelfUpdateRegistration {
  explicit SelfUpdateRegistration(SelfUpdateRun run);
};

}  // namespace qlm::client
