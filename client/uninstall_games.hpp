#pragma once
// The window-less mode `--uninstall-games`: every recorded game is removed, for the launcher's own
// uninstaller.
#include <string_view>

namespace qlm::client {

// `app_id` names the settings folder, as it does for the window. 0: every uninstall it tried succeeded (or
// there was none); 1: no roaming data folder can be named; 2: at least one game could not be removed (a
// game that is running counts).
int uninstall_all_games(std::string_view app_id);

}  // namespace qlm::client
