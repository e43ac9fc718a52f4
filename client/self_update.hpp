#pragma once
// The launcher keeps itself up to date: once per start it installs a newer release of its own product
// into its own folder, with the machinery that installs games, and tells the page through `client_update`.
#include <chrono>
#include <filesystem>

#include "client/app.hpp"
#include "shell/host.hpp"

namespace qlm::client {

inline constexpr std::string_view launcher_uninstall_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmar client";

// The body of the self-update thread. `delay` is how long it waits after finishing or undoing an
// interrupted commit before it asks the server.
void client_self_update(shell::Host& host, App& app, const std::filesystem::path& folder,
                        std::chrono::milliseconds delay = std::chrono::seconds(3));

}  // namespace qlm::client
