/*
 * Tests the dispatcher through ClientFixture's call, which gives no answer for a name the table
 * does not know. It covers exact name matching, how thrown errors and bad arguments become
 * rejections, which thread answers, and that the launcher's own id and miscased ids are not games.
 * It ends with direct checks of error_from_core and find_product.
 */
#include <gtest/gtest.h>

#include "tests/client/client_fixture.hpp"

namespace qlm::test {
namespace {

using shell::Json;

class Dispatch : public ClientFixture {};

TEST_F(Dispatch, UnknownAndMiscasedNamesAreNotHandled) {
  // These differ from real names only by case, by one character or by a trailing space, or are
  // empty. So names match exactly.
  for (const char* name :
       {"Settings_get", "settings_gets", "settings_ge", "SETTINGS_GET", "", "open_link "}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
}

// An inline command that throws answers like a task command that throws: with the error object.
TEST_F(Dispatch, AnInlineCommandThatThrowsRejectsWithTheErrorObject) {
  auto answer = call("restart_client");  // the recording host's restart throws
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  // The message names the command and, in brackets, what failed.
  EXPECT_EQ(answer->value, client_error("The restart_client command failed unexpectedly (restart)."));
}

TEST_F(Dispatch, ArgumentErrorsAreTextsNamingKeyCommandAndTypesButNeverTheValue) {
  struct Case {
    const char* command;
    Json args;
    const char* text;
  };
  // Each refusal is a plain string naming the key, the command, the expected type and what
  // arrived, for inline and task commands alike.
  const Case cases[] = {
      {"set_folder", Json::object(),
       "invalid args `productId` for command `set_folder`: missing key, expected a string"},
      {"set_folder",
       {{"productId", "racing"}, {"dir", 5}},
       "invalid args `dir` for command `set_folder`: expected a string, got a number"},
      {"set_folder",
       {{"productId", nullptr}, {"dir", "/x"}},
       "invalid args `productId` for command `set_folder`: expected a string, got null"},
      {"open_link",
       {{"url", {{"secret", "hunter2"}}}},
       "invalid args `url` for command `open_link`: expected a string, got an object"},
      {"open_link",
       {{"url", Json::array({"hunter2"})}},
       "invalid args `url` for command `open_link`: expected a string, got an array"},
      {"job_control",
       {{"action", true}},
       "invalid args `action` for command `job_control`: expected a string, got a boolean"},
      {"settings_set",
       {{"limit_kb", 5}},
       "invalid args `patch` for command `settings_set`: missing key, expected any JSON value"},
      // A task command refuses its arguments the same way.
      {"pick_folder",
       {{"productId", 7.5}},
       "invalid args `productId` for command `pick_folder`: expected a string, got a number"},
      {"news",
       {{"product", "racing"}},
       "invalid args `productId` for command `news`: missing key, expected a string"},
  };
  for (const auto& c : cases) {
    Json refusal = refused(c.command, c.args);
    EXPECT_EQ(refusal, Json(c.text)) << c.command << " " << c.args.dump();
    // The values passed in, such as "hunter2", must never be echoed back in the refusal.
    EXPECT_EQ(refusal.dump().find("hunter2"), std::string::npos);
    EXPECT_EQ(refusal.dump().find("12345678"), std::string::npos);
  }
  // Refused arguments never reach the command, so no link was opened and no dialog was shown.
  EXPECT_TRUE(host.opened.empty());
  EXPECT_TRUE(host.dialog_titles.empty());
}

TEST_F(Dispatch, NullIsAValueForAnAnyArgumentAndUndeclaredKeysAreIgnored) {
  // "extra" is not a declared argument, so it is dropped rather than merged into the settings.
  Json view = ok("settings_set", {{"patch", nullptr}, {"extra", 1}});
  EXPECT_EQ(view["limit_kb"], 0);
  EXPECT_FALSE(settings().contains("extra"));
}

TEST_F(Dispatch, InlineCommandsAnswerOnTheCallingThreadAndTasksOnAnother) {
  const auto here = std::this_thread::get_id();
  // The recording host's folder dialog answers "/games", so pick_folder resolves with that path.
  host.folder_answer = std::optional<std::filesystem::path>("/games");
  EXPECT_EQ(call("settings_get")->thread, here);
  EXPECT_EQ(call("client_info")->thread, here);
  EXPECT_EQ(call("game_running", {{"productId", "racing"}})->thread, here);
  EXPECT_EQ(call("job_control", {{"action", "pause"}})->thread, here);
  auto picked = call("pick_folder", {{"productId", "racing"}});
  EXPECT_NE(picked->thread, here);
  EXPECT_EQ(picked->value, Json("/games"));
  // Even a refusal of a task's own comes from the task.
  auto news = call("news", {{"productId", "client"}});
  EXPECT_NE(news->thread, here);
}

TEST_F(Dispatch, TheLaunchersOwnIdIsNoGame) {
  for (const char* command : {"pick_folder", "news", "status", "play", "uninstall"}) {
    // Both the launcher's id and a capitalised game id are refused, so the lookup is
    // case-sensitive.
    EXPECT_EQ(refused(command, {{"productId", "client"}}), client_error("No such game.")) << command;
    EXPECT_EQ(refused(command, {{"productId", "Racing"}}), client_error("No such game.")) << command;
  }
  // pick_folder refused before asking, so no folder dialog opened.
  EXPECT_TRUE(host.dialog_titles.empty());
}

TEST(DispatchFailure, ATaskThatThrowsRejectsWithTheErrorObject) {
  // A host whose managed state is not an App makes the task's own work throw.
  RecordingHost host(std::make_shared<int>(0));
  bool handled = false;
  auto answered = start_command(host, "pick_folder", {{"productId", "racing"}}, &handled);
  ASSERT_TRUE(handled);
  host.wait_idle();
  // wait_idle already ran the task, so the answer must be there with no further wait.
  const CommandAnswer answer = answer_within(answered, std::chrono::milliseconds(0));
  EXPECT_FALSE(answer.ok);
  ASSERT_TRUE(answer.value.is_object()) << answer.value.dump();
  EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("The pick_folder command failed unexpectedly"));
  EXPECT_EQ(answer.value["signed_out"], false);
  // Unexpected failures carry no needs_code key, unlike objects from error_from_core, which set it
  // to false.
  EXPECT_FALSE(answer.value.contains("needs_code"));
}

TEST(CommandErrors, FromCoreErrorsCarrySignedOutAndNeedsCode) {
  using core::CoreError;
  EXPECT_EQ(client::error_from_core(CoreError::signed_out("Sign in again.")),
            (Json{{"message", "Sign in again."}, {"signed_out", true}, {"needs_code", false}}));
  Json code = client::error_from_core(CoreError::needs_code("Enter the code."));
  EXPECT_EQ(code["signed_out"], false);
  EXPECT_EQ(code["needs_code"], true);
  // A stop carries core_error_text's wording as its message.
  EXPECT_EQ(client::error_from_core(CoreError::stopped())["message"],
            core::core_error_text(CoreError::stopped()));
  EXPECT_EQ(client::error_from_text("No."), client_error("No."));
}

TEST(FindProduct, FindsTheThreeGamesOnly) {
  for (const char* id : {"quillmar", "racing", "casinos"}) {
    auto p = client::find_product(id);
    ASSERT_TRUE(p) << id;
    EXPECT_EQ((*p)->id, id);
    // find_product returns the same row each time, compared here by pointer.
    EXPECT_EQ(client::find_product(id).value(), *p) << "the same row each time";
  }
  EXPECT_FALSE(client::find_product("client"));
  EXPECT_FALSE(client::find_product(""));
}

}  // namespace
}  // namespace qlm::test
