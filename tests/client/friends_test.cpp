// The friends long poll and the `friends` command.
#include <thread>

#include "client/friends.hpp"
#include "core/error.hpp"
#include "tests/client/account_fixture.hpp"

namespace qlm::test {
namespace {

using namespace std::chrono_literals;

const std::string kFriends = "/account/game_friends";
const std::string kLogin = "/account/game_login";

using Friends = AccountCommands;

Reply poll_answer(Json body) {
  Json answer = {{"ok", true}};
  answer.update(body);
  return account_answer(200, answer);
}

std::string poll_body(const std::string& refresh, const std::string& cursor) {
  return Json({{"refresh", refresh}, {"cursor", cursor}}).dump();
}

TEST_F(Friends, CursorMovesAndOnlyEventsOrResyncAreForwarded) {
  hold_session("Wren", "R");
  const Json resync = {{"ok", true}, {"cursor", "c3"}, {"resync", true}, {"extra", {{"kept", 1}}}};
  const Json with_events = {{"ok", true}, {"cursor", 5}, {"events", {{{"kind", "request"}, {"handle", "Ash"}}}}};
  polls_.push(poll_answer({{"cursor", "c1"}, {"events", Json::array()}, {"resync", false}}));
  polls_.push(poll_answer({{"events", Json::array()}}));  // no cursor: the old one stays
  polls_.push(poll_answer({{"cursor", "c2"}, {"resync", "true"}, {"events", {{"not", "an array"}}}}));
  polls_.push(account_answer(200, resync));
  polls_.push(account_answer(200, with_events));  // a cursor that is not text is not taken
  ASSERT_TRUE(polls_.wait_for_arrivals(6));

  std::vector<std::string> bodies;
  for (const auto& seen : calls_to(kFriendsWait)) bodies.push_back(seen.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{poll_body("R", ""), poll_body("R", "c1"), poll_body("R", "c1"),
                                              poll_body("R", "c2"), poll_body("R", "c3"), poll_body("R", "c3")}));
  // The answers go to the page whole, in order.
  EXPECT_EQ(events_named("friends"), (std::vector<Json>{resync, with_events}));
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(Friends, AnEndedSignInGivesOneSignedOutAndKeepsTheRememberedSignIn) {
  remember("R");
  hold_session("Wren", "R");
  polls_.push(account_answer(401, {{"error", "Signed out elsewhere."}}));
  ASSERT_TRUE(wait_friends_threads(0));
  EXPECT_FALSE(held());
  EXPECT_EQ(remembered(), "R");
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{{"signed_out", nullptr}}));
  EXPECT_EQ(polls_.arrivals(), 1);
}

TEST_F(Friends, SignOutDuringAHeldPollForwardsNothing) {
  hold_session("Wren", "R");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  EXPECT_EQ(call("sign_out").value, nullptr);
  polls_.push(poll_answer({{"cursor", "c1"}, {"events", {{{"kind", "accepted"}}}}}));
  ASSERT_TRUE(wait_friends_threads(0));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(polls_.arrivals(), 1);
}

// The old thread's 401 arrives after a sign-out and a new sign-in: the new session stays, no event.
TEST_F(Friends, SignOutThenInLeavesExactlyOnePoller) {
  hold_session("Old", "old-token");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  EXPECT_EQ(call("sign_out").value, nullptr);
  service_.script(kLogin, {account_answer(200, {{"ok", true}, {"pass", "p.s"}, {"refresh", "new-token"},
                                                {"account", {{"handle", "New"}}}})});
  ASSERT_TRUE(call("sign_in", sign_in_args(false)).ok);
  ASSERT_TRUE(polls_.wait_for_arrivals(2));

  polls_.push(account_answer(401, Json::object()), "old-token");
  ASSERT_TRUE(wait_friends_threads(1));
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->handle, "New");
  EXPECT_TRUE(events().empty());

  // The one left is the new session's: it still forwards.
  const Json update = {{"ok", true}, {"cursor", "n1"}, {"events", {{{"kind", "request"}}}}};
  polls_.push(account_answer(200, update), "new-token");
  ASSERT_TRUE(polls_.wait_for_arrivals(3));
  EXPECT_EQ(events_named("friends"), std::vector<Json>{update});
  EXPECT_EQ(calls_to(kFriendsWait).back().body, poll_body("new-token", "n1"));
}

TEST_F(Friends, TwoSignInsInARowLeaveOnePoller) {
  hold_session("First", "first");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  hold_session("Second", "second");
  ASSERT_TRUE(polls_.wait_for_arrivals(2));
  polls_.push(poll_answer({{"events", {{{"kind", "request"}}}}}), "first");
  ASSERT_TRUE(wait_friends_threads(1));
  EXPECT_TRUE(events().empty());
}

// A service that answers every poll at once, and a page slow to take events: the thread polls again only
// once the page has taken its last event, so events never pile up waiting for the page.
TEST_F(Friends, AServiceAnsweringAtOnceNeverGetsAheadOfThePage) {
  host_.page_takes_events = false;
  constexpr int kAnswers = 20;
  for (int i = 0; i < kAnswers; ++i)
    polls_.push(poll_answer({{"cursor", "c" + std::to_string(i)}, {"events", {{{"kind", "presence"}}}}}));
  hold_session("Wren", "R");
  // The thread waits for the page with one event untaken, or events pile up: either ends the wait.
  const auto waits_or_piles_up = [](const RecordingHost::PageView& page) {
    return (page.untaken == 1 && page.waiting > 0) || page.untaken > 1;
  };
  for (int taken = 0; taken < kAnswers; ++taken) {
    const auto page = host_.wait_page(waits_or_piles_up, kPatience);
    ASSERT_EQ(page.untaken, 1u) << "after " << taken << " taken";
    EXPECT_EQ(polls_.arrivals(), taken + 1);
    host_.take_event();
  }
  ASSERT_TRUE(polls_.wait_for_arrivals(kAnswers + 1));
  EXPECT_EQ(host_.wait_page([](const auto&) { return true; }, 0ms).most_untaken, 1u);
  EXPECT_EQ(events_named("friends").size(), std::size_t{kAnswers});
}

// A page that never takes its events still gets the feed, one event per patience.
TEST_F(Friends, APageThatNeverTakesItsEventsStillGetsASlowedFeed) {
  host_.page_takes_events = false;
  app_->friends_threads.page_patience = 200ms;
  for (int i = 0; i < 3; ++i)
    polls_.push(poll_answer({{"cursor", "c" + std::to_string(i)}, {"events", {{{"kind", "presence"}}}}}));
  hold_session("Wren", "R");
  const auto page = host_.wait_page([](const auto& p) { return p.untaken >= 3; }, kPatience);
  EXPECT_EQ(page.untaken, 3u) << "the feed stopped at a page that does not take its events";
}

// While it waits for such a page, a sign-out ends the old session's thread at once, without another poll.
TEST_F(Friends, SignOutEndsTheWaitForAPageAtOnce) {
  host_.page_takes_events = false;
  app_->friends_threads.page_patience = 10min;  // far beyond any wait of the test
  polls_.push(poll_answer({{"cursor", "c"}, {"events", {{{"kind", "presence"}}}}}));
  hold_session("Wren", "R");
  host_.wait_page([](const auto& p) { return p.untaken == 1 && p.waiting > 0; }, kPatience);
  EXPECT_EQ(call("sign_out").value, nullptr);
  EXPECT_TRUE(wait_friends_threads(0)) << "the old session's thread still waits for the page";
  EXPECT_EQ(polls_.arrivals(), 1);
}

// A failed poll waits 8 seconds and polls again from the same cursor.
TEST_F(Friends, SlowBackOffAfterAFailedPoll) {
  hold_session("Wren", "R");
  polls_.push(poll_answer({{"cursor", "c1"}}));
  polls_.push(account_answer(200, {{"ok", false}, {"error", "Busy."}}));
  ASSERT_TRUE(polls_.wait_for_arrivals(2));
  const auto failed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(polls_.wait_for_arrivals(3));
  EXPECT_GE(std::chrono::steady_clock::now() - failed_at, client::friends_retry_wait - 500ms);
  EXPECT_EQ(calls_to(kFriendsWait).back().body, poll_body("R", "c1"));
  EXPECT_TRUE(events().empty());
}

// The service may hold a poll for most of the long-poll agent's 40 s read time-out.
TEST_F(Friends, SlowLongPollHeldUnderItsReadTimeOutAnswers) {
  hold_session("Wren", "R");
  ASSERT_TRUE(polls_.wait_for_arrivals(1));
  std::this_thread::sleep_for(35s);
  const Json update = {{"ok", true}, {"cursor", "c1"}, {"events", {{{"kind", "accepted"}, {"handle", "Ash"}}}}};
  polls_.push(account_answer(200, update));
  ASSERT_TRUE(polls_.wait_for_arrivals(2));
  EXPECT_EQ(events_named("friends"), std::vector<Json>{update});
  EXPECT_EQ(calls_to(kFriendsWait).back().body, poll_body("R", "c1"));
}

// Every action the friends panel sends, and what reaches the service, byte for byte.
TEST_F(Friends, ActionsSendTheirArgumentsThenTokenAndAction) {
  struct Case {
    const char* action;
    Json args;
    const char* body;
  };
  const Case cases[] = {
      {"", Json::object(), R"({"refresh":"R","action":""})"},
      {"appear", {{"offline", true}}, R"({"offline":true,"refresh":"R","action":"appear"})"},
      {"add", {{"handle", "Ash#0042"}}, R"({"handle":"Ash#0042","refresh":"R","action":"add"})"},
      {"invite", {{"id", "f1"}, {"kind", "realm"}}, R"({"id":"f1","kind":"realm","refresh":"R","action":"invite"})"},
      {"remove", {{"id", "f1"}}, R"({"id":"f1","refresh":"R","action":"remove"})"},
      {"block", {{"id", "f1"}}, R"({"id":"f1","refresh":"R","action":"block"})"},
      {"unblock", {{"id", "f1"}}, R"({"id":"f1","refresh":"R","action":"unblock"})"},
      {"accept", {{"id", 17}}, R"({"id":17,"refresh":"R","action":"accept"})"},
      {"decline", {{"id", "f2"}}, R"({"id":"f2","refresh":"R","action":"decline"})"},
      {"cancel", {{"id", "f3"}}, R"({"id":"f3","refresh":"R","action":"cancel"})"},
      {"invite_accept", {{"invite", "i1"}}, R"({"invite":"i1","refresh":"R","action":"invite_accept"})"},
      {"invite_decline", {{"invite", "i1"}}, R"({"invite":"i1","refresh":"R","action":"invite_decline"})"},
      {"invite_cancel", {{"invite", "i2"}}, R"({"invite":"i2","refresh":"R","action":"invite_cancel"})"},
      // Passed through unchecked; arguments that are not an object add nothing and cannot replace the
      // token or the action.
      {"whatever", nullptr, R"({"refresh":"R","action":"whatever"})"},
      {"add", 5, R"({"refresh":"R","action":"add"})"},
      {"add", {{"refresh", "forged"}, {"handle", "Ash"}, {"action", "block"}},
       R"({"refresh":"R","handle":"Ash","action":"add"})"},
  };
  const Json roster = {{"ok", true}, {"appear_offline", false}, {"friends", {{{"id", "f1"}, {"handle", "Ash"}}}}};
  service_.script(kFriends, {account_answer(200, roster)});
  hold_session("Wren", "R");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.clear_log();
    const CommandAnswer a = call("friends", {{"action", c.action}, {"args", c.args}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, roster);
    const auto sent = calls_to(kFriends);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

// The friends action and the location appeal while signed out.
TEST_F(Friends, AccountCallsWhileSignedOutNeverReachTheService) {
  struct Case {
    const char* command;
    Json args;
    const char* message;
  };
  const Case cases[] = {
      {"friends", {{"action", ""}, {"args", Json::object()}}, "Sign in to see your friends."},
      {"appeal", {{"action", "status"}}, "Sign in first."},
  };
  for (const auto& c : cases) {
    const CommandAnswer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json({{"message", c.message}, {"signed_out", true}, {"needs_code", false}}));
  }
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(Friends, ActionFailures) {
  struct Case {
    const char* what;
    Reply reply;
    Json rejection;
    bool session_stays;
  };
  const Case cases[] = {
      {"refused", account_answer(200, {{"ok", false}, {"error", "They blocked you."}}),
       client::error_from_core(core::CoreError::message("They blocked you.")), true},
      {"service down", Reply::refuse_connection(), client::error_from_core(core::CoreError::network("")), true},
      {"signed out", account_answer(401, Json::object()),
       client::error_from_core(core::CoreError::signed_out("Your sign-in has ended. Sign in again.")), false},
  };
  remember("R");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hold_session("Wren", "R");
    service_.script(kFriends, {c.reply});
    const CommandAnswer a = call("friends", {{"action", ""}, {"args", Json::object()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.rejection);
    EXPECT_EQ(held().has_value(), c.session_stays);
    // The page learns of an ended session from the rejection alone; the remembered sign-in stays.
    EXPECT_EQ(remembered(), "R");
  }
  end_everything();
  EXPECT_TRUE(events().empty());
}

// A 401 for an action sent before a new session began leaves the new session alone.
TEST_F(Friends, EndedSessionAnswerLeavesALaterSessionAlone) {
  hold_session("Old", "old-token");
  auto pending =
      start_held(kFriends, account_answer(401, Json::object()), "friends", {{"action", ""}, {"args", Json::object()}});
  hold_session("New", "new-token");
  service_.release_holds();
  const CommandAnswer a = finish(pending);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["signed_out"], true);
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->handle, "New");
}

}  // namespace
}  // namespace qlm::test
