#include "client/command_table.hpp"

#include <deque>
#include <exception>
#include <mutex>

namespace qlm::client {

namespace {

std::vector<CommandSpec>& table() {
  static std::vector<CommandSpec> commands;
  return commands;
}

const char* json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    default:
      return "a number";
  }
}

const char* expected_type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a string";
    case ArgType::Bool:
      return "a boolean";
    case ArgType::Any:
      break;
  }
  return "any JSON value";
}

bool has_type(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::Bool:
      return v.is_boolean();
    case ArgType::Any:
      return true;
  }
  return false;
}

// The declared arguments, or the plain-text refusal. The refusal names the key, the command and the
// JSON types, never the value: the value may be a password.
qlm::expected<Json, std::string> decode_args(const CommandSpec& spec, const Json& given) {
  Json args = Json::object();
  for (const ArgSpec& arg : spec.args) {
    const std::string prefix =
        "invalid args `" + std::string(arg.key) + "` for command `" + std::string(spec.name) + "`: ";
    auto it = given.is_object() ? given.find(arg.key) : given.end();
    if (it == given.end()) {
      return qlm::unexpected(prefix + "missing key, expected " + expected_type_name(arg.type));
    }
    if (!has_type(*it, arg.type)) {
      return qlm::unexpected(prefix + "expected " + expected_type_name(arg.type) + ", got " +
                             json_type_name(*it));
    }
    args[std::string(arg.key)] = *it;
  }
  return args;
}

void answer(shell::Reply& reply, CommandResult result) {
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(std::move(result.error()));
}

// Runs a command so that whatever ends it, inline or as a task, the page gets the command's own error
// object, never the host's plain text or a lost answer.
CommandResult run_guarded(const CommandSpec& spec, shell::Host& host, const Json& args) {
  try {
    return spec.run(host, host.state<App>(), args);
  } catch (const std::exception& e) {
    return qlm::unexpected(
        error_from_text("The " + std::string(spec.name) + " command failed unexpectedly (" + e.what() + ")."));
  } catch (...) {
    return qlm::unexpected(error_from_text("The " + std::string(spec.name) + " command failed unexpectedly."));
  }
}

}  // namespace

CommandRegistration::CommandRegistration(CommandSpec spec) { table().push_back(std::move(spec)); }

const std::vector<CommandSpec>& command_table() { return table(); }

bool dispatch_command(shell::Host& host, shell::Invocation& inv) {
  const CommandSpec* spec = nullptr;
  for (const auto& c : table()) {
    if (c.name == inv.command) {
      spec = &c;
      break;
    }
  }
  if (!spec) return false;
  auto args = decode_args(*spec, inv.args);
  if (!args) {
    inv.reply.reject(Json(std::move(args.error())));
    return true;
  }
  if (spec->runs == Runs::Inline) {
    answer(inv.reply, run_guarded(*spec, host, *args));
    return true;
  }
  auto task = [&host, spec, args = std::move(*args), reply = inv.reply]() mutable {
    answer(reply, run_guarded(*spec, host, args));
  };
  if (spec->lane && spec->lane(host.state<App>()) == Lane::Network)
    host.state<App>().network_lane.run(host, std::move(task));
  else
    host.spawn(std::move(task));
  return true;
}

Json error_from_text(std::string_view text) {
  Json e = Json::object();
  e["message"] = std::string(text);
  e["signed_out"] = false;
  return e;
}

Json error_from_core(core::CoreError error) {
  Json e = Json::object();
  e["message"] = core::core_error_text(error);
  e["signed_out"] = error.kind == core::ErrorKind::SignedOut;
  e["needs_code"] = error.kind == core::ErrorKind::NeedsCode;
  return e;
}

qlm::expected<const core::Product*, Json> find_product(std::string_view id) {
  // Products hand out stable pointers. The table is built afresh each time (a dev build reads its
  // addresses from the environment, which tests change), and each distinct row is kept once.
  static std::mutex mutex;
  static std::deque<core::Product> kept;
  for (auto& p : core::product_table()) {
    if (p.id != id) continue;
    std::lock_guard l(mutex);
    for (const auto& k : kept) {
      if (k == p) return &k;
    }
    kept.push_back(std::move(p));
    return &kept.back();
  }
  return qlm::unexpected(error_from_text("No such game."));
}

}  // namespace qlm::client
