#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/build_config.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using test::account_answer;
using test::Reply;

// Reads the file in binary mode so the handoff JSON is compared byte for byte, with no newline
// translation.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Account : public ::testing::Test {
 protected:
  // The stand-in's certificate comes from the test CA, which only a dev build trusts.
  void SetUp() override {
    // `if constexpr` keeps the branch compiled in every build, while only non-dev builds skip. The
    // members below are still built first, because gtest constructs the fixture before it calls
    // SetUp.
    if constexpr (!build::dev) GTEST_SKIP() << "the test CA is trusted only in a dev build";
  }
  // Declared before service_ and client_, so it is constructed first and outlives the two members
  // that depend on it.
  test::StandinServer server_;
  test::AccountStandin service_{server_};
  // The extra "//" after the base tests trailing slashes: RequestBodiesByteForByte expects every
  // logged path to start with a single slash.
  AccountClient client_ = new_account_client(service_.base() + "//");
};

// Every answer rule, through one call whose result is the answer itself.
TEST_F(Account, AnswerRules) {
  // A case sets either answer (the call must succeed with exactly that object) or kind (the call
  // must fail with that error kind).
  struct Case {
    const char* what;
    Reply reply;
    std::optional<Json> answer;       // success: this object
    std::optional<ErrorKind> kind;    // failure: this variant ...
    std::optional<std::string> text;  // ... with this payload (none: the client's own error text)
  };
  // The fallback text the client gives when a refusal carries no non-empty string under "error".
  const std::string default_no = "The account service said no. Try again in a minute.";
  // Size arithmetic: the prefix `{"ok":true,"p":"` is 16 bytes and the closing `"}` is 2. So
  // four_mib is 16 + (cap − 20) + 2 = cap − 2 bytes, and the "over" body is 16 + (cap − 15) + 2 =
  // cap + 3 bytes.
  const std::string big_pad(account_answer_cap - 15, 'x');
  const std::string four_mib = "{\"ok\":true,\"p\":\"" + big_pad.substr(0, account_answer_cap - 20) + "\"}";
  // Nests 200 arrays inside one field. The client must treat this like unparsable text rather than
  // accept it.
  std::string deep = "{\"ok\":true,\"a\":";
  deep += std::string(200, '[') + std::string(200, ']') + "}";

  // Rules shown by the cases. The status code matters only for 401, and a JSON object under any
  // other status is returned as it is. "two_step" must be boolean true together with "ok" false,
  // and it outranks 401. A refusal needs "ok" to be exactly false. Bodies that are not a JSON
  // object, or not UTF-8, fail as Network.
  const Case cases[] = {
      {"success",
       account_answer(200, {{"ok", true}, {"code", "X"}}),
       Json{{"ok", true}, {"code", "X"}},
       {},
       {}},
      {"no ok at all", account_answer(200, Json::object()), Json::object(), {}, {}},
      {"ok of another type", account_answer(200, {{"ok", "false"}}), Json{{"ok", "false"}}, {}, {}},
      {"5xx whose body says ok", account_answer(500, {{"ok", true}}), Json{{"ok", true}}, {}, {}},
      {"redirect is an answer", account_answer(302, {{"x", 1}}), Json{{"x", 1}}, {}, {}},
      {"401 with no text",
       Reply::json(401, ""),
       {},
       ErrorKind::SignedOut,
       "Your sign-in has ended. Sign in again."},
      {"401 with a text",
       account_answer(401, {{"error", "You were signed out elsewhere."}}),
       {},
       ErrorKind::SignedOut,
       "You were signed out elsewhere."},
      {"401 with ok true",
       account_answer(401, {{"ok", true}}),
       {},
       ErrorKind::SignedOut,
       "Your sign-in has ended. Sign in again."},
      {"two-step before 401",
       account_answer(401, {{"ok", false}, {"two_step", true}}),
       {},
       ErrorKind::NeedsCode,
       "Enter the 6-digit code from your authenticator app."},
      {"two-step with a text",
       account_answer(200, {{"two_step", true}, {"ok", false}, {"error", "Code?"}}),
       {},
       ErrorKind::NeedsCode,
       "Code?"},
      {"two_step of another type",
       account_answer(200, {{"ok", false}, {"two_step", 1}}),
       {},
       ErrorKind::Message,
       default_no},
      {"two-step without ok false",
       account_answer(200, {{"two_step", true}}),
       Json{{"two_step", true}},
       {},
       {}},
      {"refused with a text",
       account_answer(200, {{"ok", false}, {"error", "Wrong password."}}),
       {},
       ErrorKind::Message,
       "Wrong password."},
      {"refused with a number",
       account_answer(403, {{"ok", false}, {"error", 42}}),
       {},
       ErrorKind::Message,
       default_no},
      {"refused with an empty text",
       account_answer(200, {{"ok", false}, {"error", ""}}),
       {},
       ErrorKind::Message,
       default_no},
      {"not JSON", Reply::json(200, "<html>busy</html>"), {}, ErrorKind::Network, "the server answered 200"},
      {"5xx not JSON", Reply::json(503, "busy"), {}, ErrorKind::Network, "the server answered 503"},
      {"a JSON array",
       Reply::json(200, "[{\"ok\":true}]"),
       {},
       ErrorKind::Network,
       "the server answered 200"},
      {"a JSON text", Reply::json(200, "\"ok\""), {}, ErrorKind::Network, "the server answered 200"},
      {"not UTF-8", Reply::json(200, "{\"ok\":true,\"e\":\"\xff\"}"), {}, ErrorKind::Network, std::nullopt},
      {"not UTF-8 is unread, whatever the status",
       Reply::json(401, "\xc3("),
       {},
       ErrorKind::Network,
       std::nullopt},
      {"exactly 4 MiB",
       Reply::json(200, four_mib + std::string(account_answer_cap - four_mib.size(), ' ')),
       Json::parse(four_mib),
       {},
       {}},
      {"over 4 MiB is cut and unreadable",
       Reply::json(200, "{\"ok\":true,\"p\":\"" + big_pad + "\"}"),
       {},
       ErrorKind::Network,
       "the server answered 200"},
      {"nested past reason", Reply::json(200, deep), {}, ErrorKind::Network, "the server answered 200"},
      {"connection broken mid-answer",
       Reply::drop(8, R"({"ok":true,"pass":"p","refresh":"r"})"),
       {},
       ErrorKind::Network,
       std::nullopt},
      {"connection reset before an answer", Reply::refuse_connection(), {}, ErrorKind::Network, std::nullopt},
  };
  for (const auto& c : cases) {
    service_.script("/account/game_handoff", {c.reply});
    // Handoff is used because its success value is the answer object itself, so one EXPECT_EQ
    // compares the whole answer.
    auto got = account_handoff(client_, "token");
    if (c.answer) {
      // gtest evaluates the streamed message only when the assertion fails. So got.error() is read
      // only when got holds an error.
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      EXPECT_EQ(*got, *c.answer) << c.what;
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, *c.kind) << c.what;
    // When no text is given, the wording is left to the client, and only a non-empty message is
    // required.
    if (c.text)
      EXPECT_EQ(got.error().text, *c.text) << c.what;
    else
      EXPECT_FALSE(got.error().text.empty()) << c.what;
  }
}

// Bodies are compared as whole strings, so key order and the absence of spaces are part of what is
// checked.
TEST_F(Account, RequestBodiesByteForByte) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string path;
    std::string body;
  };
  // Login trims white space (multibyte kinds included) from the email and code, never from the
  // password. Friends keeps the key order of args: "refresh" and "action" overwrite values already
  // in args, or are appended when args lacks them. Args that are not an object are dropped.
  const Case cases[] = {
      {"login trims email and code, never the password",
       [&] { (void)account_login(client_, "\xE2\x80\x83 ann@example.test\n", "  pa ss  ", " 123456\t"); },
       "/account/game_login",
       R"({"email":"ann@example.test","password":"  pa ss  ","code":"123456","platform":"pc"})"},
      {"refresh", [&] { (void)account_refresh(client_, "r1"); }, "/account/game_refresh",
       R"({"refresh":"r1","platform":"pc"})"},
      {"handoff", [&] { (void)account_handoff(client_, "r1"); }, "/account/game_handoff",
       R"({"refresh":"r1"})"},
      {"friends: args first, the token and action cannot be replaced",
       [&] {
         (void)account_friends(client_, "r1", "add", Json{{"refresh", "stolen"}, {"handle", "bo"}});
       },
       "/account/game_friends", R"({"refresh":"r1","handle":"bo","action":"add"})"},
      {"friends: an action in args keeps its place",
       [&] {
         (void)account_friends(client_, "r1", "add", Json{{"action", "remove"}, {"n", 1}});
       },
       "/account/game_friends", R"({"action":"add","n":1,"refresh":"r1"})"},
      {"friends: args that are no object add nothing",
       [&] { (void)account_friends(client_, "r1", "", Json::array({"x"})); }, "/account/game_friends",
       R"({"refresh":"r1","action":""})"},
      {"long poll", [&] { (void)account_friends_wait(client_, "r1", "c9"); }, "/account/game_friends_wait",
       R"({"refresh":"r1","cursor":"c9"})"},
      {"locate", [&] { (void)account_locate(client_, "", "start"); }, "/account/game_locate",
       R"({"refresh":"","action":"start"})"},
  };
  for (const auto& c : cases) {
    // Clearing the log first makes the size check below count only this case's request.
    server_.clear_log();
    // Results are ignored. Only the request the call produced is examined.
    c.call();
    auto log = server_.log();
    // Each call must send exactly one request, so a retry would fail this check.
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_EQ(log[0].method, "POST") << c.what;
    EXPECT_EQ(log[0].path, c.path) << c.what;
    EXPECT_EQ(log[0].body, c.body) << c.what;
    EXPECT_EQ(log[0].header("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(log[0].header("User-Agent"), "Quillmar") << c.what;
  }
}

TEST_F(Account, SessionsFromSignInAndRenewal) {
  // The single error a sign-in gives when the answer lacks a usable pass or refresh token.
  const std::string unreadable =
      "The account service sent back an answer the Quillmar client couldn't read. Try again.";
  struct Case {
    const char* what;
    Json answer;
    std::optional<Session> session;
  };
  const Json account{{"handle", "ann"}, {"id", 7}};
  // A session needs "pass" as a non-empty string and "refresh" as a string. "account" is kept
  // whatever its type, while the handle is taken only when it is a string and is otherwise empty.
  const Case cases[] = {
      {"whole",
       {{"ok", true}, {"pass", "p.q"}, {"refresh", "r2"}, {"account", account}},
       Session{"ann", "p.q", "r2", account}},
      {"no account", {{"pass", "p"}, {"refresh", "r2"}}, Session{"", "p", "r2", nullptr}},
      {"account of another type",
       {{"pass", "p"}, {"refresh", "r2"}, {"account", 5}},
       Session{"", "p", "r2", 5}},
      {"handle of another type",
       {{"pass", "p"}, {"refresh", "r2"}, {"account", {{"handle", 1}}}},
       Session{"", "p", "r2", {{"handle", 1}}}},
      {"numeric refresh", {{"ok", true}, {"pass", "p"}, {"refresh", 5}}, std::nullopt},
      {"empty pass", {{"pass", ""}, {"refresh", "r2"}}, std::nullopt},
      {"no pass", {{"refresh", "r2"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    service_.script("/account/game_login", {account_answer(200, c.answer)});
    // An empty code stands for a sign-in without a two-step code.
    auto got = account_login(client_, "a", "b", "");
    if (c.session) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      EXPECT_EQ(*got, *c.session) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      // The whole CoreError is compared, so both the kind and the text must match.
      EXPECT_EQ(got.error(), CoreError::message(unreadable)) << c.what;
    }
  }

  // A renewal keeps the token it was given, whatever the answer says.
  service_.script("/account/game_refresh", {account_answer(200, {{"pass", "p2"}, {"refresh", "other"}})});
  // Here the answer carries refresh "other", yet the session must keep "mine", the token that was
  // sent.
  auto renewed = account_refresh(client_, "mine");
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->refresh, "mine");
  EXPECT_EQ(renewed->pass, "p2");

  // Without a token nothing is asked.
  server_.clear_log();
  // An empty token fails as SignedOut with a friends-specific text, and the empty log shows that
  // no request went out.
  auto none = account_refresh(client_, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CoreError::signed_out("Sign in to see your friends."));
  EXPECT_TRUE(server_.log().empty());
}

// The form the stand-in tool reads its account answers from.
TEST_F(Account, ScriptDocument) {
  // Each path maps to a queue of replies used in order. The first login attempt gets NeedsCode and
  // the second gets the session. An entry with "reset" breaks the connection, which the client
  // reports as Network.
  service_.load(nlohmann::json::parse(R"({
    "/account/game_login": [{"status": 200, "json": {"two_step": true, "ok": false}},
                            {"json": {"pass": "p", "refresh": "r", "account": {"handle": "ann"}}}],
    "/account/game_locate": [{"reset": true}]
  })"));
  EXPECT_EQ(account_login(client_, "a", "b", "").error().kind, ErrorKind::NeedsCode);
  auto session = account_login(client_, "a", "b", "123456");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->handle, "ann");
  EXPECT_EQ(account_locate(client_, "r", "start").error().kind, ErrorKind::Network);
  // An entry with a status but neither "json" nor "reset" is rejected when the script is loaded.
  EXPECT_THROW(service_.load(nlohmann::json::parse(R"({"/x": [{"status": 200}]})")), std::invalid_argument);
}

TEST(AccountBase, RegistryVariable) {
  const std::string built_in = build::account_base();
  struct Case {
    const char* what;
    std::optional<std::string> value;
    std::string base;
  };
  // Only the first comma-separated entry is used, trimmed and stripped of trailing slashes. A
  // blank or non-UTF-8 value falls back to the built-in base. A leading comma makes the first
  // entry empty, and that empty string becomes the base.
  const Case cases[] = {
      {"unset", std::nullopt, built_in},
      {"empty", "", built_in},
      {"white space only", " \t\xE2\x80\x83\n", built_in},
      {"not UTF-8", "https://a.example\xff", built_in},
      {"first of two, trimmed, no trailing slashes", " \t https://a.example/x/// ,https://b.example",
       "https://a.example/x"},
      {"one address", "https://a.example", "https://a.example"},
      {"leading comma gives an empty base", ",https://a.example", ""},
  };
  for (const auto& c : cases) {
    // The variable is set (or unset, for nullopt) only for this iteration, and the client reads it
    // again on each call to account_client().
    test::ScopedEnv env("BRISKEL_REGISTRY", c.value);
    EXPECT_EQ(registry_base(), c.base) << c.what;
    EXPECT_EQ(account_client().base, c.base) << c.what;
  }
}

TEST(AccountBase, EmptyBaseFailsEveryCallWithNetwork) {
  // The first entry is empty, so the base is empty. The loopback address after the comma is never
  // used.
  test::ScopedEnv env("BRISKEL_REGISTRY", ",https://127.0.0.1:1");
  AccountClient client = account_client();
  auto got = account_locate(client, "r", "start");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Network);
  auto session = account_login(client, "a", "b", "c");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, ErrorKind::Network);
}

// The long poll's read time-out is 40 s (the other calls' 20 s): held for 30 s it still answers ...
TEST_F(Account, SlowLongPollHeldUnderItsReadTimeOutAnswers) {
  Reply reply = account_answer(200, {{"events", Json::array()}, {"cursor", "c2"}});
  // A delay of 30 s lies past the 20 s that other calls allow but inside the long poll's 40 s.
  reply.delay = std::chrono::seconds(30);
  service_.script("/account/game_friends_wait", {reply});
  auto got = account_friends_wait(client_, "r1", "c1");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ((*got)["cursor"], "c2");
}

// ... and held past it, it fails with Network.
TEST_F(Account, SlowLongPollHeldPastItsReadTimeOutFails) {
  Reply reply = account_answer(200, {{"events", Json::array()}});
  // A held reply is not sent until release_holds(), so the client's own read time-out ends the
  // call.
  service_.hold("/account/game_friends_wait", reply);
  const auto start = std::chrono::steady_clock::now();
  auto got = account_friends_wait(client_, "r1", "c1");
  const auto waited = std::chrono::steady_clock::now() - start;
  service_.release_holds();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Network);
  // A lower bound of 39 s rather than 40 leaves room for timer coarseness, and it still rules out
  // the 20 s time-out.
  EXPECT_GE(waited, std::chrono::seconds(39));
}

TEST(HandoffFile, ContentArgumentsAndOwnerOnly) {
  struct Case {
    const char* what;
    Json answer;
    std::vector<std::string> args;
    std::string content;
    std::vector<std::string> extra;
  };
  // The file always holds "code" and then "account", with null for missing values or for an answer
  // that is not an object. A "--" is appended to the arguments only when it is not already there,
  // and "--handoff=" with the file's path always comes last.
  const Case cases[] = {
      {"code and account in that order",
       {{"account", {{"handle", "ann"}}}, {"ok", true}, {"code", "K1"}},
       {"--product=casinos"},
       R"({"code":"K1","account":{"handle":"ann"}})",
       {"--"}},
      {"\"--\" already there; no code",
       {{"account", 12}},
       {"--", "--product=casinos"},
       R"({"code":null,"account":12})",
       {}},
      {"an answer that is no object", Json::array({1}), {}, R"({"code":null,"account":null})", {"--"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // Two folder levels that do not exist yet, so the writer must create parent folders.
    const fs::path folder = dir / "settings" / "deeper";
    const fs::path file = folder / "handoff-casinos.json";
    auto args = write_handoff_file(folder, "casinos", c.args, c.answer);
    ASSERT_TRUE(args) << c.what << ": " << args.error().message();
    std::vector<std::string> expected = c.args;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    expected.push_back("--handoff=" + file.string());
    EXPECT_EQ(*args, expected) << c.what;
    EXPECT_EQ(read_whole(file), c.content) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Owner read and write only, since the file carries the sign-in code.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    // Exactly one entry must remain in the folder, so no temporary file may be left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.what;
  }
}

TEST(HandoffFile, OverwritesAnOlderFileAndNarrowsIt) {
  test::TempDir dir;
  const fs::path file = dir / "handoff-quillmar.json";
  // The old content is longer than the new one, so a write that did not truncate would leave
  // trailing bytes.
  std::ofstream(file) << "{\"code\":\"old code that is much longer\",\"account\":null}";
  // Starts readable by others, to show that the writer narrows the permissions of an existing file
  // back to 0600.
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(write_handoff_file(dir.path(), "quillmar", {}, Json{{"code", "new"}}));
  EXPECT_EQ(read_whole(file), R"({"code":"new","account":null})");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

TEST(HandoffFile, AFolderThatCannotBeMadeIsASystemError) {
  test::TempDir dir;
  std::ofstream(dir / "taken") << "a file";
  // "taken" is a regular file, so its "settings" subfolder cannot be created.
  auto args = write_handoff_file(dir / "taken" / "settings", "racing", {"x"}, Json::object());
  ASSERT_FALSE(args);
  // The error is a std::error_code, which converts to true when it is non-zero.
  EXPECT_TRUE(args.error());
}

}  // namespace
}  // namespace qlm::core
