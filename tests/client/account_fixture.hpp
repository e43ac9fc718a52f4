#pragma once
// Commands of the account (session, sign-in, friends, appeal) driven through the dispatcher and the
// recording host against the in-process account stand-in, with the credential store kept in memory.
// Every friends thread is over before the host and the App go away.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/app.hpp"
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "core/build_config.hpp"
#include "platform/credential_store.hpp"
#include "tests/shell/recording_host.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/scoped_env.hpp"

namespace qlm::test {

using client::Json;

inline constexpr std::chrono::seconds kPatience{60};
inline const std::string kFriendsWait = "/account/game_friends_wait";

// A long-poll path whose answers the test hands out: each poll takes the first queued answer meant for
// its refresh token (or for any), or waits for one, or for the end of the test (then a 503).
class PollScript {
 public:
  PollScript(StandinServer& server, const std::string& path) : server_(server) {
    server.handle(path, [this](const Seen& seen) { return next(seen); });
  }
  ~PollScript() { close(); }

  // For the poll sent with this refresh token; empty: for any poll.
  void push(Reply reply, std::string refresh = "") {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(refresh), std::move(reply)});
    changed_.notify_all();
  }
  // Waits until `n` polls have arrived in all.
  bool wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return arrived_ >= n; });
  }
  int arrivals() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // Lets every waiting poll go and waits until none is left inside.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return inside_ == 0; });
  }

 private:
  struct Queued {
    std::string refresh;
    Reply reply;
  };

  Reply next(const Seen& seen) {
    const auto body = nlohmann::json::parse(seen.body, nullptr, false);
    const std::string refresh = body.is_object() ? body.value("refresh", "") : "";
    std::unique_lock lock(mutex_);
    ++inside_;
    ++arrived_;
    changed_.notify_all();
    Reply reply = Reply::json(503, "");
    for (;;) {
      auto it = std::find_if(queue_.begin(), queue_.end(),
                             [&](const Queued& q) { return q.refresh.empty() || q.refresh == refresh; });
      if (it != queue_.end()) {
        reply = std::move(it->reply);
        queue_.erase(it);
        break;
      }
      if (closed_ || server_.stopping()) break;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    --inside_;
    changed_.notify_all();
    return reply;
  }

  StandinServer& server_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  int arrived_ = 0;
  int inside_ = 0;
  bool closed_ = false;
};

// A credential store whose every entry waits until `release()` (or two minutes) before the memory store
// behind it answers: a keyring that does not answer the session bus.
class HeldCredentialStore : public platform::CredentialStore {
 public:
  explicit HeldCredentialStore(std::shared_ptr<platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  ~HeldCredentialStore() override { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int answered() const { return answered_.load(); }
  qlm::expected<std::unique_ptr<platform::CredentialEntry>, std::string> entry(std::string_view service,
                                                                             std::string_view user) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::minutes(2), [&] { return released_; });
    }
    ++answered_;
    return inner_->entry(service, user);
  }

 private:
  std::shared_ptr<platform::CredentialStore> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::atomic<int> answered_{0};
};

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in's certificate comes from the test CA, which only a dev build trusts.
    if constexpr (!core::build::dev) GTEST_SKIP() << "the test CA is trusted only in a dev build";
  }
  void TearDown() override {
    end_everything();
    host_.wait_idle();
  }
  // Ends the session and lets every poll go; then no friends thread is left.
  void end_everything() {
    client::end_session(*app_);
    service_.release_holds();
    polls_.close();
    EXPECT_TRUE(wait_friends_threads(0)) << "a friends thread outlived its session";
  }

  // Starts a command; the future is ready once it answers.
  std::shared_future<CommandAnswer> start(const std::string& command, Json args = Json::object()) {
    bool handled = false;
    auto answer = start_command(host_, command, std::move(args), &handled);
    EXPECT_TRUE(handled) << command;
    return answer;
  }
  // Starts a command whose call to `path` the service holds until release_holds().
  std::shared_future<CommandAnswer> start_held(const std::string& path, Reply reply, const std::string& command,
                                 Json args = Json::object()) {
    service_.hold(path, std::move(reply));
    auto pending = start(command, std::move(args));
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (service_.held() == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(service_.held(), 1) << command << " never reached " << path;
    return pending;
  }
  CommandAnswer finish(const std::shared_future<CommandAnswer>& pending) { return answer_within(pending, kPatience); }
  CommandAnswer call(const std::string& command, Json args = Json::object()) {
    auto pending = start(command, std::move(args));
    return finish(pending);
  }

  static Json sign_in_args(bool remember, std::string code = "") {
    return Json{{"email", "wren@example.com"}, {"password", "hunter2"}, {"code", std::move(code)},
                {"remember", remember}};
  }
  static Reply signed_in(const std::string& handle, const std::string& refresh, const std::string& pass = "pass.sig") {
    return account_answer(200, {{"ok", true}, {"pass", pass}, {"refresh", refresh},
                                {"account", {{"handle", handle}}}});
  }
  // A session held without asking the service.
  void hold_session(const std::string& handle, const std::string& refresh, const std::string& pass = "pass.sig") {
    client::begin_session(host_, *app_, core::Session{handle, pass, refresh, Json{{"handle", handle}}});
  }

  std::optional<std::string> remembered() {
    return store_->stored(core::build::credential_service(), core::build::credential_account());
  }
  // Stored as an earlier run left it: a new start has not asked the store yet.
  void remember(const std::string& secret) {
    store_->store(core::build::credential_service(), core::build::credential_account(), secret);
    app_->nothing_remembered_at = ~std::uint64_t{0};
  }
  // A new empty store in place of the old one.
  std::shared_ptr<platform::MemoryCredentialStore> fresh_store() {
    store_ = std::make_shared<platform::MemoryCredentialStore>();
    app_->credentials = store_;
    return store_;
  }
  void forget() {
    if (auto e = client::credential_entry(*app_)) (void)e->remove();
  }
  std::optional<core::Session> held() {
    std::lock_guard lock(app_->session.mutex);
    return app_->session.value;
  }

  int friends_threads() {
    std::lock_guard lock(app_->friends_threads.mutex);
    return app_->friends_threads.running;
  }
  bool wait_friends_threads(int n) {
    std::unique_lock lock(app_->friends_threads.mutex);
    return app_->friends_threads.changed.wait_for(lock, kPatience,
                                                   [&] { return app_->friends_threads.running == n; });
  }
  std::vector<Seen> calls_to(const std::string& path) {
    std::vector<Seen> seen;
    for (auto& s : server_.log())
      if (s.path == path) seen.push_back(std::move(s));
    return seen;
  }
  // Read only while every friends thread is waiting on a poll or has ended: the recording host writes
  // its list from the emitting thread.
  std::vector<std::pair<std::string, Json>> events() { return host_.events; }
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> found;
    for (const auto& [event, payload] : host_.events)
      if (event == name) found.push_back(payload);
    return found;
  }

  StandinServer server_;
  AccountStandin service_{server_};
  PollScript polls_{server_, kFriendsWait};
  ScopedEnv registry_{"BRISKEL_REGISTRY", service_.base()};
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<client::App> app_ = [this] {
    auto app = std::make_shared<client::App>();
    app->credentials = store_;
    return app;
  }();
  RecordingHost host_{app_};
};

}  // namespace qlm::test
