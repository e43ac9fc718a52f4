#pragma once
#include <string>
#include <string_view>

namespace qlm::shell {

// The script put into the page before its own scripts run: the global object `window.__QLM__`. `token`
// ties the page's messages to this script, so a frame that did not get it cannot send commands.
std::string bridge_script(std::string_view token);

}  // namespace qlm::shell
