#pragma once
// The account service's client: every call is one JSON POST to the service's base address plus a fixed
// path, and every answer becomes either the answer's JSON object or a `CoreError`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qlm::core {

using Json = nlohmann::ordered_json;

// A signed-in account, built from a sign-in or renewal answer.
struct Session {
  std::string handle;   // the answer's account.handle when that is text, else empty
  std::string pass;     // signed token; the part before the first "." carries the region claims
  std::string refresh;  // what every later call sends as `refresh`
  Json account;         // the answer's `account`, whatever its type; null when absent

  bool operator==(const Session&) const = default;
};

struct AccountClient {
  std::string base;                   // without a trailing "/"
  std::unique_ptr<Agent> agent;       // every call but the long poll
  std::unique_ptr<Agent> wait_agent;  // the long poll: a longer read time-out
};

inline constexpr AgentOptions account_agent_options{std::chrono::seconds(10), std::chrono::seconds(20)};
inline constexpr AgentOptions account_wait_agent_options{std::chrono::seconds(10), std::chrono::seconds(40)};
inline constexpr std::uint64_t account_answer_cap = 4'194'304;

// BRISKEL_REGISTRY's first address when it holds one, else the built-in address.
std::string registry_base();
AccountClient account_client();
AccountClient new_account_client(std::string_view base);

// One call; no retry.
Result<Json> post(const AccountClient& client, Agent& agent, std::string_view path, const Json& body);
// What an answer of this status and body (at most the cap, as read) means.
Result<Json> read_account_answer(long status, std::string_view body);

Result<Session> account_login(const AccountClient& client, std::string_view email, std::string_view password,
                              std::string_view code);
Result<Session> account_refresh(const AccountClient& client, std::string_view refresh);
Result<Json> account_handoff(const AccountClient& client, std::string_view refresh);
// `args` adds its members first when it is an object; it can never replace `refresh` or `action`.
Result<Json> account_friends(const AccountClient& client, std::string_view refresh, std::string_view action,
                             const Json& args);
Result<Json> account_friends_wait(const AccountClient& client, std::string_view refresh,
                                  std::string_view cursor);
Result<Json> account_locate(const AccountClient& client, std::string_view refresh, std::string_view action);

Result<Session> session_from_answer(const Json& answer, std::string_view refresh);

// Writes "handoff-<name>.json" ({code, account}) into `folder` and returns `args` with "--" (unless
// there) and "--handoff=<path>" appended. The file holds a one-time sign-in code: only its owner may
// read it.
qlm::expected<std::vector<std::string>, std::error_code> write_handoff_file(
    const std::filesystem::path& folder, std::string_view name, std::vector<std::string> args,
    const Json& answer);

}  // namespace qlm::core
