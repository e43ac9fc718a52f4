#pragma once
// The window-less mode `--uninstall-games`: every recorded game is removed, for the launcher's own
// uninstaller.
namespace qlm::client {

// 0: every uninstall it tried succeeded (or there was none); 1: no roaming data folder can be named;
// 2: at least one game could not be removed (a game that is running counts).
int uninstall_all_games();

}  // namespace qlm::client
