#pragma once
// Names of the host's own commands as the injected script sends them. Only the event group is granted to
// the window; the plugins' commands exist so the page's global object matches what the host offers, and
// are refused.
#include <string_view>

namespace qlm::shell {

inline constexpr std::string_view kHostCommandPrefix = "plugin:";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kEventEmit = "plugin:event|emit";
inline constexpr std::string_view kEventEmitTo = "plugin:event|emit_to";
inline constexpr std::string_view kEventCommands[] = {kEventListen, kEventUnlisten, kEventEmit, kEventEmitTo};

}  // namespace qlm::shell
