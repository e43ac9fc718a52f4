#pragma once
// The page's commands. Each command file adds itself to the table with a static `CommandRegistration`, so a
// new command touches no shared file; `dispatch_command` is the one handler the host calls.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/app.hpp"
#include "core/error.hpp"
#include "core/expected.hpp"
#include "core/product.hpp"
#include "shell/host.hpp"

namespace qlm::client {

using shell::Json;

enum class Runs { Inline, Task };
// Where a task's work runs. Work that may wait on the network takes its turn in the App's network lane
// (client/network_lane.hpp), so however long the network keeps it, it never holds every worker.
enum class Lane { Local, Network };
enum class ArgType { Text, Bool, Any };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// A command's answer: the JSON value, or the rejection (a `CommandError` object).
using CommandResult = qlm::expected<Json, Json>;
// `args` holds exactly the declared arguments, already decoded and type-checked.
using CommandRun = std::function<CommandResult(shell::Host& host, App& app, const Json& args)>;

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  CommandRun run;
  Lane (*lane)(App& app) = nullptr;  // none: Local
};

// For commands that always may wait on the network.
inline Lane network_lane(App&) { return Lane::Network; }

struct CommandRegistration {
  explicit CommandRegistration(CommandSpec spec);
};

const std::vector<CommandSpec>& command_table();

// The host's command handler: false for a name that is not in the table.
bool dispatch_command(shell::Host& host, shell::Invocation& inv);

Json error_from_text(std::string_view text);
Json error_from_core(core::CoreError error);
qlm::expected<const core::Product*, Json> find_product(std::string_view id);

}  // namespace qlm::client
