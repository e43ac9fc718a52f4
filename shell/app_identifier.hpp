#pragma once
#include <string>

namespace qlm::shell {

// The application identifier of the build, which names the data folders and the single-instance meeting
// place. A dev build takes QLM_APP_ID from the environment instead when it is set and made only of
// letters, digits, '.', '-' and '_' (not leading with '.'), so real-window tests can run side by side.
// Builds without the window too, so a mode without a window finds the same folders.
std::string app_identifier();

}  // namespace qlm::shell
