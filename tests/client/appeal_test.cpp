// The location appeal: a check reported done renews the session whose pass decides the casinos.
#include <thread>

#include "client/commands/list_products.hpp"
#include "core/base64.hpp"
#include "core/error.hpp"
#include "tests/client/account_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::test {
namespace {

using namespace std::chrono_literals;

// Tests the "appeal" command against a scripted account service. Each test holds a session,
// scripts answers for the locate and refresh paths, and calls the command. It then checks the
// request sent, the answer the page got, the held session and the session generation. Only a
// locate answer whose state is exactly "done" leads to one refresh call, and the renewed pass
// replaces the held one without a new generation. The casino entry of the product list follows
// that pass. Failed locate calls and failed renewals leave the held session alone, and a renewal
// that returns after the session changed is dropped.
const std::string kLocate = "/account/game_locate";
const std::string kRefresh = "/account/game_refresh";

// Declared in one state and found in another: the casinos stay closed until a location check.
const std::string kClosedPass = core::base64_encode(R"({"d":"US-CA","g":"US-WA"})") + ".c2ln";
// Its "d" and "g" are equal, so with this pass the casino entry's "appeal" flag reads false, as
// DoneRenewsThePassInPlace checks.
const std::string kOpenPass = core::base64_encode(R"({"d":"US-CA","g":"US-CA"})") + ".c2ln";

using Appeal = AccountCommands;

// The casino game's entry of the product list, as the page's next `list_products` would get it.
Json casinos_entry(client::App& app) {
  // Every product is taken as released, so the casino entry is listed whatever the release check
  // says, and only the pass changes its fields.
  auto products = client::list_products_with(app, [](const core::Product&) { return core::ReleaseCheck::Released; });
  // The error goes back in place of the entry, so the callers' checks of "shown" and "appeal" fail
  // on it.
  if (!products) return products.error();
  for (const auto& entry : *products)
    if (entry["id"] == "casinos") return entry;
  // Null when the list has no casinos entry.
  return nullptr;
}

// Only a state of exactly "done" renews the session; every other answer goes to the page as it came.
TEST_F(Appeal, OnlyDoneRenewsTheSession) {
  struct Case {
    const char* action;
    Json answer;
  };
  // The empty action starts a check. "Done" in another case, "done" inside an array and a missing
  // state show that only the exact string "done" counts.
  const Case cases[] = {
      {"", {{"ok", true}, {"link", "https://example.test/l/abc"}, {"code", "ABC"}, {"minutes", 10}}},
      {"status", {{"ok", true}, {"state", "waiting"}}},
      {"status", {{"ok", true}, {"state", "expired"}}},
      {"status", {{"ok", true}, {"state", "failed"}, {"open", {{"casinos", false}}}}},
      {"status", {{"ok", true}, {"state", "Done"}}},
      {"status", {{"ok", true}, {"state", {"done"}}}},
      {"status", {{"ok", true}}},
  };
  // The session and generation are read once, so every case is compared with the same starting
  // session.
  hold_session("Wren", "R", kClosedPass);
  const auto before = held();
  const auto generation = app_->session_generation.load();
  // A refresh would bring an open pass, so any renewal that a case wrongly started would change
  // held() and be caught below.
  service_.script(kRefresh, {account_answer(200, {{"ok", true}, {"pass", kOpenPass}})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    service_.script(kLocate, {account_answer(200, c.answer)});
    // Cleared per case, so calls_to sees only this case's requests.
    server_.clear_log();
    const CommandAnswer a = call("appeal", {{"action", c.action}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.answer);
    const auto sent = calls_to(kLocate);
    ASSERT_EQ(sent.size(), 1u);
    // The body pairs the held refresh token "R" with the action as given, the empty one included.
    EXPECT_EQ(sent[0].body, Json({{"refresh", "R"}, {"action", c.action}}).dump());
    EXPECT_TRUE(calls_to(kRefresh).empty());
    EXPECT_EQ(held(), before);
    EXPECT_EQ(app_->session_generation.load(), generation);
  }
}

// A "done" check renews the pass of the running session rather than starting a new session.
TEST_F(Appeal, DoneRenewsThePassInPlace) {
  hold_session("Wren", "R", kClosedPass);
  // The friends thread has polled once, so the wait for a second arrival below belongs to this
  // same thread.
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  const auto generation = app_->session_generation.load();
  TempDir settings;
  app_->settings_dir.value = settings.path();
  app_->settings.value = Json::object();
  const Json closed = casinos_entry(*app_);
  EXPECT_EQ(closed["shown"], true);
  EXPECT_EQ(closed["appeal"], true);
  const Json done = {{"ok", true}, {"state", "done"}, {"open", {{"casinos", true}}}};
  service_.script(kLocate, {account_answer(200, done)});
  // The renewal answers with a different refresh token, "other", and a fuller account. Below, the
  // pass and account are taken but the refresh token stays "R".
  service_.script(kRefresh, {account_answer(200, {{"ok", true}, {"pass", kOpenPass}, {"refresh", "other"},
                                                  {"account", {{"handle", "Wren"}, {"level", 3}}}})});

  const CommandAnswer a = call("appeal", {{"action", "status"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, done);
  ASSERT_EQ(calls_to(kRefresh).size(), 1u);
  // The renewal sends the held token with the platform "pc".
  EXPECT_EQ(calls_to(kRefresh)[0].body, R"({"refresh":"R","platform":"pc"})");
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->pass, kOpenPass);
  EXPECT_EQ(held()->refresh, "R");
  EXPECT_EQ(held()->account, Json({{"handle", "Wren"}, {"level", 3}}));
  const Json open = casinos_entry(*app_);
  EXPECT_EQ(open["shown"], true);
  EXPECT_EQ(open["appeal"], false);
  // The same session goes on: no new generation, no second friends thread, polls with the same token.
  EXPECT_EQ(app_->session_generation.load(), generation);
  EXPECT_EQ(friends_threads(), 1);
  // One answer lets the friends thread poll again. Its body still carries "R", so the token
  // "other" was never adopted.
  polls_.push(account_answer(200, {{"ok", true}}));
  ASSERT_TRUE(polls_.wait_for_arrivals(2));
  EXPECT_EQ(calls_to(kFriendsWait).back().body, R"({"refresh":"R","cursor":""})");
}

TEST_F(Appeal, DoneWhoseRenewalFailsKeepsTheOldPass) {
  hold_session("Wren", "R", kClosedPass);
  const Json done = {{"ok", true}, {"state", "done"}};
  service_.script(kLocate, {account_answer(200, done)});
  // A 401, a refused connection and a 200 with no pass: each fails the renewal. The appeal itself
  // still answers ok with the locate answer.
  for (const Reply& refusal : {account_answer(401, Json::object()), Reply::refuse_connection(),
                               account_answer(200, {{"ok", true}})}) {
    service_.script(kRefresh, {refusal});
    const CommandAnswer a = call("appeal", {{"action", "status"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, done);
    ASSERT_TRUE(held());
    EXPECT_EQ(held()->pass, kClosedPass);
  }
}

// A renewal that comes back after another session began is dropped: the new session stays as it is.
TEST_F(Appeal, ARenewalAfterTheSessionChangedIsDropped) {
  hold_session("Wren", "R", kClosedPass);
  service_.script(kRefresh, {account_answer(200, {{"ok", true}, {"pass", kOpenPass}, {"account", {{"handle", "Wren"}}}})});
  // start_held keeps the locate reply back until release_holds, so the session can be swapped
  // while the appeal waits.
  auto pending =
      start_held(kLocate, account_answer(200, {{"ok", true}, {"state", "done"}}), "appeal", {{"action", "status"}});
  client::end_session(*app_);
  hold_session("Kit", "K", kClosedPass);
  // Read after Kit's session began, so an unchanged generation later shows that the late renewal
  // did not start another one.
  const auto generation = app_->session_generation.load();
  service_.release_holds();
  const CommandAnswer a = finish(pending);
  EXPECT_TRUE(a.ok) << a.value;
  ASSERT_EQ(calls_to(kRefresh).size(), 1u) << "the check was done, so the session was renewed";
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->handle, "Kit");
  EXPECT_EQ(held()->refresh, "K");
  // The refresh was sent, but its open pass and Wren's account were dropped, because the session
  // it belonged to had ended.
  EXPECT_EQ(held()->pass, kClosedPass);
  EXPECT_EQ(app_->session_generation.load(), generation);
}

// A failed location call rejects and never ends the session, not even on a 401.
TEST_F(Appeal, FailedCallsKeepTheSession) {
  struct Case {
    Reply reply;
    Json rejection;
  };
  // A 401 maps to a signed-out error object, yet the session is still held afterwards.
  const Case cases[] = {
      {account_answer(401, Json::object()),
       client::error_from_core(core::CoreError::signed_out("Your sign-in has ended. Sign in again."))},
      {account_answer(200, {{"ok", false}, {"error", "Too many checks today."}}),
       client::error_from_core(core::CoreError::message("Too many checks today."))},
      {Reply::refuse_connection(), client::error_from_core(core::CoreError::network(""))},
  };
  hold_session("Wren", "R", kClosedPass);
  const auto generation = app_->session_generation.load();
  for (const auto& c : cases) {
    service_.script(kLocate, {c.reply});
    const CommandAnswer a = call("appeal", {{"action", "status"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.rejection);
    EXPECT_TRUE(held());
    EXPECT_EQ(app_->session_generation.load(), generation);
  }
  // The log is never cleared in this test, so this covers every case together.
  EXPECT_TRUE(calls_to(kRefresh).empty());
}

}  // namespace
}  // namespace qlm::test
