#include "client/network_lane.hpp"

#include <atomic>
#include <mutex>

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

// One hundred friends calls that the service never answers, more than the pool has workers: exactly the
// lane's limit of them hold a worker, and the task commands that need no network (`session` when signed
// in, the folder picker) still answer on the pool while every one of them waits.
TEST_F(NetworkLaneCommands, HangingNetworkCallsLeaveWorkersForCommandsThatNeedNone) {
  hold_session("Wren#1234", "r1");
  // Shared with the answers, which may come after the test's own scope has ended.
  auto friends_answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 100; ++i) {
    dispatch("friends", Json{{"action", "list"}, {"args", Json::object()}},
             [friends_answered](bool, Json) { ++*friends_answered; });
  }
  EXPECT_EQ(app_->network_lane.running(), 16u);
  EXPECT_EQ(app_->network_lane.waiting(), 84u);
  ASSERT_TRUE(hang_.wait_for_arrivals(1));

  for (const auto& [command, args] : {std::pair<std::string, Json>{"session", Json::object()},
                                      {"pick_folder", Json{{"productId", "quillmar"}}}}) {
    SCOPED_TRACE(command);
    auto answer = std::make_shared<std::promise<std::pair<bool, int>>>();
    auto answered = answer->get_future();
    dispatch(command, args, [answer, friends_answered](bool ok, Json) {
      answer->set_value({ok, friends_answered->load()});
    });
    ASSERT_EQ(answered.wait_for(kPatience), std::future_status::ready) << "never answered";
    const auto [ok, friends_before] = answered.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(friends_before, 0) << "waited until network calls gave up";
  }
  EXPECT_EQ(app_->network_lane.running(), 16u);
}

}  // namespace
}  // namespace qlm::test
