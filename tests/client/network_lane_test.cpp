#include "client/network_lane.hpp"

#include <atomic>
#include <mutex>

#include "client/settings.hpp"
#include "shell/worker_pool.hpp"
#include "tests/client/account_fixture.hpp"

namespace qlm::test {
namespace {

// The host's own pool of workers (64 at most) in place of the recording host's thread per task: what
// hanging network calls can starve.
class PoolHost final : public shell::Host {
 public:
  explicit PoolHost(std::shared_ptr<client::App> app) : app_(std::move(app)) {}
  void emit(std::string_view, shell::Json) override {}
  bool wait_events_taken(std::chrono::milliseconds) override { return true; }
  void spawn(std::function<void()> work) override { pool_.post(std::move(work)); }
  bool bring_to_front(std::string_view) override { return false; }
  qlm::expected<std::optional<std::filesystem::path>, std::string> pick_folder(std::string) override {
    return std::nullopt;
  }
  qlm::expected<void, std::string> open_link(std::string_view) override { return {}; }
  qlm::expected<bool, std::string> autostart_enabled() override { return false; }
  qlm::expected<void, std::string> set_autostart(bool) override { return {}; }
  [[noreturn]] void restart() override { std::abort(); }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  bool wait_idle() { return pool_.wait_idle_for(kPatience); }

 protected:
  void* managed_state(const std::type_info&) override { return app_.get(); }

 private:
  std::shared_ptr<client::App> app_;
  shell::WorkerPool pool_;
};

class NetworkLaneCommands : public AccountCommands {
 protected:
  void TearDown() override {
    hang_.close();
    EXPECT_TRUE(pool_host_.wait_idle());
    AccountCommands::TearDown();
  }
  void dispatch(const std::string& command, Json args, std::function<void(bool ok, Json value)> done) {
    shell::Invocation inv{command, std::move(args), shell::Reply(std::move(done))};
    EXPECT_TRUE(client::dispatch_command(pool_host_, inv)) << command;
  }

  PollScript hang_{server_, "/account/game_friends"};  // holds every call until the test ends
  PoolHost pool_host_{app_};
};

// One hundred friends calls that the service never answers, more than the pool has workers: `session`
// (signed in, so it needs no network) and `settings_get` still answer while every one of them waits.
TEST_F(NetworkLaneCommands, HangingNetworkCallsLeaveWorkersForCommandsThatNeedNone) {
  hold_session("Wren#1234", "r1");
  // Shared with the answers, which may come after the test's own scope has ended.
  auto friends_answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 100; ++i) {
    dispatch("friends", Json{{"action", "list"}, {"args", Json::object()}},
             [friends_answered](bool, Json) { ++*friends_answered; });
  }
  ASSERT_TRUE(hang_.wait_for_arrivals(1));

  auto session = std::make_shared<std::promise<std::pair<bool, int>>>();
  auto answered = session->get_future();
  dispatch("session", Json::object(), [session, friends_answered](bool ok, Json) {
    session->set_value({ok, friends_answered->load()});
  });
  ASSERT_EQ(answered.wait_for(kPatience), std::future_status::ready) << "session never answered";
  const auto [ok, friends_before] = answered.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(friends_before, 0) << "session waited until network calls gave up";

  app_->settings.value = client::default_settings();
  auto settings_ok = std::make_shared<std::optional<bool>>();
  dispatch("settings_get", Json::object(), [settings_ok](bool answered_ok, Json) { *settings_ok = answered_ok; });
  EXPECT_EQ(*settings_ok, std::optional<bool>(true)) << "settings_get is answered at once";
  EXPECT_EQ(friends_answered->load(), 0);
}

}  // namespace
}  // namespace qlm::test
