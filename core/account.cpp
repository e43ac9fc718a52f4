/*
 * Builds the account service client and turns each call into one JSON POST, then into a `Result`.
 * `post` serialises the body, sends it with the chosen agent, reads at most the answer cap, and
 * hands status and body to `read_account_answer`, which decides between the answer object and a
 * `CoreError`. The sign-in and renewal calls then pass that object to `session_from_answer`. Every
 * other call returns the object as is. `write_handoff_file` is separate: it turns a handoff answer
 * into an owner-only file and game arguments.
 */
#include "core/account.hpp"

#include <algorithm>

#include "core/build_config.hpp"
#include "core/json_depth.hpp"
#include "core/unicode_text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace qlm::core {

namespace {

// Strips every trailing slash, so a base of "x//" becomes "x" and a fixed path such as
// "/account/..." can be appended without doubling the slash.
std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Text that is not JSON (or nests too deep to handle safely, or begins with a byte-order mark) reads as null.
Json parse_answer(std::string_view text) {
  // Both checks run before the parser, so deep nesting is refused without being parsed at all. The
  // parser's non-throwing mode marks bad text as discarded rather than throwing.
  if (!json_nesting_within(text) || starts_with_byte_order_mark(text)) return nullptr;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

// Only a real JSON boolean counts: "ok": 0 or "ok": "false" matches neither true nor false.
bool is_json_bool(const Json& answer, const char* key, bool expected) {
  auto it = answer.find(key);
  return it != answer.end() && it->is_boolean() && it->get<bool>() == expected;
}

// Any non-object, non-string or missing member gives empty text, so callers can read members of a
// null answer without checking first.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a copy of the member whatever its type; only a missing key or a non-object gives null.
Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? *it : Json(nullptr);
}

std::string or_default(std::string text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

std::string registry_base() {
  auto value = platform::env("BRISKEL_REGISTRY");
  // A value that is empty or all white space after trimming, or not UTF-8, falls back to the
  // built-in address. Example: " x/ ,y" keeps the part before the first comma, trims it to "x/",
  // and returns "x".
  if (value && is_utf8(*value) && !trim_white_space(*value).empty()) {
    std::string_view first = *value;
    first = first.substr(0, first.find(','));
    return std::string(without_trailing_slashes(trim_white_space(first)));
  }
  return build::account_base();
}

AccountClient account_client() { return new_account_client(registry_base()); }

AccountClient new_account_client(std::string_view base) {
  return AccountClient{std::string(without_trailing_slashes(base)), make_agent(account_agent_options),
                       make_agent(account_wait_agent_options)};
}

Result<Json> post(const AccountClient& client, Agent& agent, std::string_view path, const Json& body) {
  // The replace handler turns invalid UTF-8 inside strings into U+FFFD instead of throwing during
  // the dump.
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  Request request{.method = Request::Method::Post,
                  .address = client.base + std::string(path),
                  .headers = {{"Content-Type", "application/json"}},
                  .body = text};
  Collected got = collect(agent, request, account_answer_cap);
  if (got.exchange.failed()) return fail(CoreError::network(got.exchange.error));
  return read_account_answer(got.exchange.response.status, got.body);
}

Result<Json> read_account_answer(long status, std::string_view body) {
  if (!is_utf8(body)) return fail(CoreError::network("the answer is not UTF-8 text"));
  const Json answer = parse_answer(body);
  const std::string error = text_member(answer, "error");

  // The two-step check comes before the 401 check, so a 401 carrying {"two_step":true,"ok":false}
  // asks for a code rather than signing the player out.
  if (answer.is_object() && is_json_bool(answer, "two_step", true) && is_json_bool(answer, "ok", false))
    return fail(
        CoreError::needs_code(or_default(error, "Enter the 6-digit code from your authenticator app.")));
  if (status == 401)
    return fail(CoreError::signed_out(or_default(error, "Your sign-in has ended. Sign in again.")));
  // Any other answer that is not an object, such as empty text or a 200 with an array, is reported
  // with its status, for example "the server answered 200".
  if (!answer.is_object()) return fail(CoreError::network("the server answered " + std::to_string(status)));
  if (is_json_bool(answer, "ok", false))
    return fail(CoreError::message(or_default(error, "The account service said no. Try again in a minute.")));
  // An object without "ok": false is returned whatever the status, including a 500.
  return answer;
}

Result<Session> session_from_answer(const Json& answer, std::string_view refresh) {
  std::string pass = text_member(answer, "pass");
  // A missing pass or refresh token fails the whole sign-in; a missing handle only leaves `handle`
  // empty.
  if (pass.empty() || refresh.empty())
    return fail(CoreError::message(
        "The account service sent back an answer the Quillmar client couldn't read. Try again."));
  Json account = member_or_null(answer, "account");
  return Session{text_member(account, "handle"), std::move(pass), std::string(refresh), std::move(account)};
}

Result<Session> account_login(const AccountClient& client, std::string_view email, std::string_view password,
                              std::string_view code) {
  Json body = Json::object();
  body["email"] = std::string(trim_white_space(email));
  body["password"] = std::string(password);
  body["code"] = std::string(trim_white_space(code));
  body["platform"] = "pc";
  auto answer = post(client, *client.agent, "/account/game_login", body);
  if (!answer) return qlm::unexpected(std::move(answer).error());
  // A sign-in takes the new refresh token from the answer.
  return session_from_answer(*answer, text_member(*answer, "refresh"));
}

Result<Session> account_refresh(const AccountClient& client, std::string_view refresh) {
  if (refresh.empty()) return fail(CoreError::signed_out("Sign in to see your friends."));
  Json body = Json::object();
  body["refresh"] = std::string(refresh);
  body["platform"] = "pc";
  auto answer = post(client, *client.agent, "/account/game_refresh", body);
  if (!answer) return qlm::unexpected(std::move(answer).error());
  // A renewal keeps the refresh token it sent, because the answer's "refresh" is not read here.
  return session_from_answer(*answer, refresh);
}

Result<Json> account_handoff(const AccountClient& client, std::string_view refresh) {
  Json body = Json::object();
  body["refresh"] = std::string(refresh);
  return post(client, *client.agent, "/account/game_handoff", body);
}

Result<Json> account_friends(const AccountClient& client, std::string_view refresh, std::string_view action,
                             const Json& args) {
  // Starts from a copy of `args`, so the assignments below overwrite any "refresh" or "action" the
  // caller passed.
  Json body = args.is_object() ? args : Json::object();
  // Assigning keeps a key's place in the order when `args` already has it.
  body["refresh"] = std::string(refresh);
  body["action"] = std::string(action);
  return post(client, *client.agent, "/account/game_friends", body);
}

Result<Json> account_friends_wait(const AccountClient& client, std::string_view refresh,
                                  std::string_view cursor) {
  Json body = Json::object();
  body["refresh"] = std::string(refresh);
  body["cursor"] = std::string(cursor);
  return post(client, *client.wait_agent, "/account/game_friends_wait", body);
}

Result<Json> account_locate(const AccountClient& client, std::string_view refresh, std::string_view action) {
  Json body = Json::object();
  body["refresh"] = std::string(refresh);
  body["action"] = std::string(action);
  return post(client, *client.agent, "/account/game_locate", body);
}

qlm::expected<std::vector<std::string>, std::error_code> write_handoff_file(
    const std::filesystem::path& folder, std::string_view name, std::vector<std::string> args,
    const Json& answer) {
  if (auto ec = platform::make_folders(folder)) return qlm::unexpected(ec);
  const std::filesystem::path file = folder / ("handoff-" + std::string(name) + ".json");
  Json content = Json::object();
  content["code"] = member_or_null(answer, "code");
  content["account"] = member_or_null(answer, "account");
  // The game reads this form, one-time code in the clear; so it is its owner's alone, and whole.
  const std::string text = content.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto ec = platform::write_file_atomic(file, text, platform::FileAccess::owner_only))
    return qlm::unexpected(ec);
  // An existing "--" is reused, so "--handoff=" always lands after the separator.
  if (std::find(args.begin(), args.end(), "--") == args.end()) args.emplace_back("--");
  args.push_back("--handoff=" + file.string());
  return args;
}

}  // namespace qlm::core
