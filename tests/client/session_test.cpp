// Signing in, bringing back a remembered sign-in, and signing out.
#include "core/error.hpp"
#include "tests/client/account_fixture.hpp"

namespace qlm::test {
namespace {

const std::string kLogin = "/account/game_login";
const std::string kRefresh = "/account/game_refresh";

Json core_rejection(core::CoreError e) { return client::error_from_core(std::move(e)); }
const Json kNetworkError = core_rejection(core::CoreError::network(""));

using Session = AccountCommands;

TEST_F(Session, SignInRemembersOnlyWhenAsked) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep me signed in" : "not kept");
    remember("earlier-token");
    service_.script(kLogin, {signed_in("Wren#1234", "token-1")});
    server_.clear_log();

    const CommandAnswer a = call("sign_in", sign_in_args(keep));
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, Json({{"handle", "Wren#1234"}}));
    ASSERT_TRUE(held());
    EXPECT_EQ(held()->refresh, "token-1");
    EXPECT_EQ(remembered(), keep ? std::optional<std::string>("token-1") : std::nullopt);

    const auto logins = calls_to(kLogin);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, R"({"email":"wren@example.com","password":"hunter2","code":"","platform":"pc"})");
    // The session's friends thread is polling; the first one's poll stays in flight.
    EXPECT_TRUE(polls_.wait_for_arrivals(keep ? 1 : 2));
  }
}

TEST_F(Session, TwoStepSignInAsksForTheCodeThenSignsIn) {
  service_.script(kLogin, {account_answer(401, {{"ok", false}, {"two_step", true}}), signed_in("Wren", "t")});

  const CommandAnswer first = call("sign_in", sign_in_args(false));
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.value, Json({{"message", "Enter the 6-digit code from your authenticator app."},
                               {"signed_out", false},
                               {"needs_code", true}}));
  EXPECT_FALSE(held());

  const CommandAnswer second = call("sign_in", sign_in_args(false, " 123456\n"));
  ASSERT_TRUE(second.ok) << second.value;
  EXPECT_EQ(second.value, Json({{"handle", "Wren"}}));
  const auto logins = calls_to(kLogin);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].body, R"({"email":"wren@example.com","password":"hunter2","code":"123456","platform":"pc"})");
}

// A failed sign-in changes nothing: the held session, its friends thread and the remembered sign-in stay.
TEST_F(Session, FailedSignInLeavesTheHeldSessionAlone) {
  struct Case {
    const char* what;
    Reply reply;
    Json rejection;
  };
  const Case cases[] = {
      {"wrong password",
       account_answer(200, {{"ok", false}, {"error", "That e-mail and password don't match."}}),
       core_rejection(core::CoreError::message("That e-mail and password don't match."))},
      {"code needed", account_answer(200, {{"ok", false}, {"two_step", true}}),
       core_rejection(core::CoreError::needs_code("Enter the 6-digit code from your authenticator app."))},
      {"service down", Reply::refuse_connection(), kNetworkError},
      {"not JSON", Reply::json(502, "<html>bad gateway</html>"), kNetworkError},
      {"401", account_answer(401, Json::object()),
       core_rejection(core::CoreError::signed_out("Your sign-in has ended. Sign in again."))},
      {"no pass", account_answer(200, {{"ok", true}, {"refresh", "t"}}),
       core_rejection(core::CoreError::message(
           "The account service sent back an answer the Quillmar client couldn't read. Try again."))},
  };
  remember("kept-token");
  hold_session("Ash", "kept-token");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  const auto generation = app_->session_generation.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_.script(kLogin, {c.reply});
    const CommandAnswer a = call("sign_in", sign_in_args(true));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.rejection);
    ASSERT_TRUE(held());
    EXPECT_EQ(held()->handle, "Ash");
    EXPECT_EQ(app_->session_generation.load(), generation);
    EXPECT_EQ(remembered(), "kept-token");
    EXPECT_EQ(friends_threads(), 1);
  }
}

TEST_F(Session, SessionBringsBackTheRememberedSignIn) {
  remember("remembered");
  // The renewal's own refresh token is not the one kept.
  service_.script(kRefresh, {signed_in("Wren#1234", "ignored")});

  const CommandAnswer a = call("session");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json({{"handle", "Wren#1234"}}));
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->refresh, "remembered");
  const auto refreshes = calls_to(kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refresh":"remembered","platform":"pc"})");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  EXPECT_EQ(friends_threads(), 1);

  // While signed in the held session answers at once: no store, no service, however old its pass.
  const auto threads = friends_threads();
  EXPECT_EQ(call("session").value, Json({{"handle", "Wren#1234"}}));
  EXPECT_EQ(calls_to(kRefresh).size(), 1u);
  EXPECT_EQ(friends_threads(), threads);
}

TEST_F(Session, SessionAnswersAnEmptyHandle) {
  remember("r");
  service_.script(kRefresh, {account_answer(200, {{"ok", true}, {"pass", "p.s"}, {"account", {{"handle", 7}}}})});
  EXPECT_EQ(call("session").value, Json({{"handle", ""}}));
}

TEST_F(Session, SessionWithoutAUsableRememberedSignIn) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::optional<Reply> reply;
    bool ok;
    Json answer;
    std::optional<std::string> left;  // what stays remembered
    size_t requests;
  };
  const Case cases[] = {
      {"nothing remembered", std::nullopt, std::nullopt, true, nullptr, std::nullopt, 0},
      {"an empty token is refused before any request", "", std::nullopt, true, nullptr, std::nullopt, 0},
      {"the service refuses the token", "old", account_answer(401, {{"error", "Signed out elsewhere."}}), true,
       nullptr, std::nullopt, 1},
      {"service down", "old", Reply::refuse_connection(), false, kNetworkError, "old", 1},
      {"a refusal", "old", account_answer(200, {{"ok", false}}), false,
       core_rejection(core::CoreError::message("The account service said no. Try again in a minute.")), "old", 1},
      {"a code demand", "old", account_answer(200, {{"ok", false}, {"two_step", true}}), false,
       core_rejection(core::CoreError::needs_code("Enter the 6-digit code from your authenticator app.")), "old",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    if (c.stored) remember(*c.stored);
    if (c.reply) service_.script(kRefresh, {*c.reply});
    server_.clear_log();

    const CommandAnswer a = call("session");
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.answer);
    EXPECT_EQ(remembered(), c.left);
    EXPECT_EQ(calls_to(kRefresh).size(), c.requests);
    EXPECT_FALSE(held());
    EXPECT_EQ(friends_threads(), 0);
  }
}

// While signed out the store's answer holds until a sign-in or a sign-out: asking again costs nothing.
TEST_F(Session, SessionAsksTheStoreOnceWhileSignedOut) {
  using Op = platform::MemoryCredentialStore::Op;
  fresh_store();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("session").value, nullptr);
  EXPECT_EQ(store_->calls(Op::read), 1);

  // A refused token is forgotten, and so is the need to ask.
  remember("old");
  service_.script(kRefresh, {account_answer(401, Json::object())});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("session").value, nullptr);
  EXPECT_EQ(store_->calls(Op::read), 2);
  EXPECT_EQ(calls_to(kRefresh).size(), 1u);

  // A kept sign-in and a sign-out each make the store worth asking again.
  service_.script(kLogin, {signed_in("Wren", "kept")});
  ASSERT_TRUE(call("sign_in", sign_in_args(true)).ok);
  client::end_session(*app_);
  service_.script(kRefresh, {signed_in("Wren", "again")});
  EXPECT_EQ(call("session").value, Json({{"handle", "Wren"}}));
  EXPECT_EQ(call("sign_out").value, nullptr);
  EXPECT_EQ(call("session").value, nullptr);
  EXPECT_EQ(call("session").value, nullptr);
  EXPECT_EQ(store_->calls(Op::read), 4);
}

TEST_F(Session, SessionTriesAgainOnceTheServiceIsBack) {
  remember("kept");
  service_.script(kRefresh, {Reply::refuse_connection(), signed_in("Wren", "x")});
  EXPECT_FALSE(call("session").ok);
  EXPECT_EQ(remembered(), "kept");
  EXPECT_EQ(call("session").value, Json({{"handle", "Wren"}}));
}

// A restore or a sign-in answered after a sign-out must not undo it; an appeal's renewed pass is not
// stored either, though its answer still reaches the page.
TEST_F(Session, SignOutWinsOverCallsInFlight) {
  const Json done = {{"ok", true}, {"state", "done"}};
  struct Case {
    const char* command;
    std::string path;
    Reply reply;
    Json args;
    bool signed_in;
    Json answer;
  };
  const Case cases[] = {
      {"session", kRefresh, signed_in("Wren", "fresh"), Json::object(), false, nullptr},
      {"sign_in", kLogin, signed_in("Wren", "fresh"), sign_in_args(true), false, nullptr},
      {"appeal", "/account/game_locate", account_answer(200, done), {{"action", "status"}}, true, done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    remember("remembered");
    if (c.signed_in) {
      hold_session("Wren", "remembered");
      service_.script(kRefresh, {signed_in("Wren", "fresh")});  // the renewal that "done" asks for
    }
    auto pending = start_held(c.path, c.reply, c.command, c.args);
    EXPECT_EQ(call("sign_out").value, nullptr);
    service_.release_holds();
    const CommandAnswer a = finish(pending);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.answer);
    EXPECT_FALSE(held());
    EXPECT_EQ(remembered(), std::nullopt);
    if (!c.signed_in) {
      EXPECT_EQ(friends_threads(), 0) << "a session began";
    }
  }
}

// Of two sessions begun by overlapping calls the later one holds: a sign-in answered after another
// session began (a restore, an earlier sign-in) takes over, and remembers its own sign-in.
TEST_F(Session, ASignInAnsweredAfterAnotherBeganTakesOver) {
  auto pending = start_held(kLogin, signed_in("Late", "late-token"), "sign_in", sign_in_args(true));
  remember("current-token");
  hold_session("Current", "current-token");
  const std::uint64_t before = app_->session_generation.load();
  service_.release_holds();
  EXPECT_EQ(finish(pending).value, Json({{"handle", "Late"}}));
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->refresh, "late-token");
  EXPECT_EQ(remembered(), "late-token");
  EXPECT_GT(app_->session_generation.load(), before) << "the older session's friends thread must stop";
}

// A credential store that fails only costs the remembered sign-in, never the session.
TEST_F(Session, CredentialStoreFailuresNeverStopTheSession) {
  using Op = platform::MemoryCredentialStore::Op;
  struct Case {
    const char* what;
    const char* command;
    Json args;
    Op failing;
    Json answer;
    bool held_after;
    std::optional<std::string> left;  // what stays remembered of "old"
    bool ok = true;
  };
  const Json wren = {{"handle", "Wren"}};
  // The session ends, but a player on a shared computer must learn that the next start signs them back in.
  const Json not_forgotten = client::error_from_text(
      "You're signed out, but the keyring couldn't forget your saved sign-in (the credential store failed), so "
      "the next start may sign you in again.");
  const Case cases[] = {
      {"sign-in, no entry", "sign_in", sign_in_args(true), Op::entry, wren, true, "old"},
      {"sign-in, write fails", "sign_in", sign_in_args(true), Op::write, wren, true, "old"},
      {"sign-in, delete fails", "sign_in", sign_in_args(false), Op::remove, wren, true, "old"},
      {"restore, no entry", "session", Json::object(), Op::entry, nullptr, false, "old"},
      {"restore, unreadable", "session", Json::object(), Op::read, nullptr, false, "old"},
      {"sign-out, no entry", "sign_out", Json::object(), Op::entry, nullptr, false, "old"},
      {"sign-out, delete fails", "sign_out", Json::object(), Op::remove, not_forgotten, false, "old", false},
  };
  service_.script(kLogin, {signed_in("Wren", "new")});
  service_.script(kRefresh, {signed_in("Wren", "new")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    remember("old");
    store_->fail(c.failing);
    if (std::string(c.command) == "sign_out") hold_session("Wren", "old");
    server_.clear_log();

    const CommandAnswer a = call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << a.value;
    EXPECT_EQ(a.value, c.answer);
    EXPECT_EQ(held().has_value(), c.held_after);
    EXPECT_EQ(remembered(), c.left);
    EXPECT_EQ(calls_to(kRefresh).size(), 0u) << "a restore without a readable token asked the service";
    client::end_session(*app_);
  }

  // A refused token whose deletion fails still answers null.
  fresh_store();
  remember("old");
  store_->fail(Op::remove);
  service_.script(kRefresh, {account_answer(401, Json::object())});
  const CommandAnswer refused = call("session");
  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(refused.value, nullptr);
  EXPECT_FALSE(held());
}

// A keyring that holds every call (as one that never answers the session bus does) holds no command: each
// goes on without its answer after the keyring's patience, and the calls still run in the order asked.
TEST_F(Session, AKeyringThatNeverAnswersHoldsNoCommand) {
  remember("old");
  auto keyring = std::make_shared<HeldCredentialStore>(store_);
  app_->credentials = keyring;
  app_->keyring.patience = std::chrono::milliseconds(200);
  app_->keyring.read_patience = std::chrono::milliseconds(200);
  service_.script(kLogin, {signed_in("Wren", "new")});

  const CommandAnswer restore = call("session");
  EXPECT_TRUE(restore.ok);
  EXPECT_EQ(restore.value, nullptr) << "nothing read in time counts as nothing remembered";
  EXPECT_EQ(calls_to(kRefresh).size(), 0u);

  EXPECT_EQ(call("sign_in", sign_in_args(true)).value, Json({{"handle", "Wren"}}));
  ASSERT_TRUE(held());

  const CommandAnswer out = call("sign_out");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, client::error_from_text("You're signed out, but the keyring couldn't forget your saved "
                                               "sign-in (the keyring did not answer), so the next start may "
                                               "sign you in again."));
  EXPECT_FALSE(held());
  EXPECT_EQ(keyring->answered(), 0) << "a command waited for the keyring";

  // Once it answers: the read, the sign-in's write, then the sign-out's removal.
  keyring->release();
  auto drained = std::make_shared<std::promise<void>>();
  app_->keyring.post([drained] { drained->set_value(); });
  ASSERT_EQ(drained->get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(keyring->answered(), 3);
  EXPECT_EQ(remembered(), std::nullopt);
}

// The program asks the keyring at its start; the page asks for the session a while later, once. A keyring
// slow at the start (a desktop sign-in starts both) has the session's whole wait from that call to answer.
TEST_F(Session, AKeyringSlowAtStartHasTheSessionsWholeWait) {
  using namespace std::chrono_literals;
  remember("remembered");
  service_.script(kRefresh, {signed_in("Wren", "renewed")});
  auto keyring = std::make_shared<HeldCredentialStore>(store_);
  app_->credentials = keyring;
  app_->keyring.patience = 100ms;  // sign-in and sign-out waits: shorter than the page's start

  client::read_remembered_early(*app_);
  std::this_thread::sleep_for(300ms);  // the page's start
  auto pending = start("session");
  std::this_thread::sleep_for(300ms);
  keyring->release();
  EXPECT_EQ(finish(pending).value, Json({{"handle", "Wren"}}));
  EXPECT_EQ(calls_to(kRefresh).size(), 1u);
}

TEST_F(Session, SignOutForgetsEverythingWithoutAskingTheService) {
  remember("token");
  hold_session("Wren", "token");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  const auto generation = app_->session_generation.load();

  EXPECT_EQ(call("sign_out").value, nullptr);
  EXPECT_FALSE(held());
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(app_->session_generation.load(), generation + 1);
  polls_.push(account_answer(200, {{"ok", true}, {"events", {{{"kind", "request"}}}}}));
  EXPECT_TRUE(wait_friends_threads(0));
  EXPECT_TRUE(events().empty());
  for (const auto& seen : server_.log()) EXPECT_EQ(seen.path, kFriendsWait);

  // Signed out already, and nothing stored: still answers null and moves the generation on.
  EXPECT_EQ(call("sign_out").value, nullptr);
  EXPECT_EQ(app_->session_generation.load(), generation + 2);
}

}  // namespace
}  // namespace qlm::test
