#pragma once
// What the game-command tests share: a host without a window that records events with the time they
// arrived and lets a test wait for them, calls through the real dispatcher, and a world of stand-in
// download server, published releases, game folders and settings.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/app.hpp"
#include "client/command_table.hpp"
#include "shell/host.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/files.hpp"
#include "tests/support/registry_sandbox.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/release/publish.hpp"

namespace qlm::test {

using shell::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class EventHost final : public shell::Host {
 public:
  using Clock = std::chrono::steady_clock;
  struct Event {
    std::string name;
    Json payload;
    Clock::time_point at;
  };

  explicit EventHost(std::shared_ptr<client::App> app) : app_(std::move(app)) {}
  ~EventHost() override { wait_idle(); }

  void emit(std::string_view event, Json payload) override {
    const auto at = Clock::now();
    {
      std::lock_guard l(mutex_);
      events_.push_back({std::string(event), std::move(payload), at});
    }
    changed_.notify_all();
  }
  void spawn(std::function<void()> work) override {
    std::lock_guard l(mutex_);
    threads_.emplace_back(std::move(work));
  }
  bool wait_events_taken(std::chrono::milliseconds) override { return true; }
  bool bring_to_front(std::string_view) override { return true; }
  qlm::expected<std::optional<fs::path>, std::string> pick_folder(std::string) override { return std::nullopt; }
  qlm::expected<void, std::string> open_link(std::string_view) override { return {}; }
  qlm::expected<bool, std::string> autostart_enabled() override { return false; }
  qlm::expected<void, std::string> set_autostart(bool) override { return {}; }
  [[noreturn]] void restart() override { throw std::runtime_error("restart"); }
  std::optional<fs::path> app_data_dir() override { return std::nullopt; }

  client::App& app() { return *app_; }

  std::vector<Event> events() const {
    std::lock_guard l(mutex_);
    return events_;
  }
  std::vector<Event> events(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard l(mutex_);
    events_.clear();
  }
  // Waits until some event satisfies `pred`; false after the time-out.
  bool wait_for_event(const std::function<bool(const Event&)>& pred, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, timeout, [&] {
      for (const auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }

  // Starts a command through the dispatcher; the future holds its answer.
  std::shared_future<CommandAnswer> start(std::string command, Json args = Json::object()) {
    return start_command(*this, std::move(command), std::move(args));
  }
  CommandAnswer call(std::string command, Json args = Json::object()) {
    return answer_within(start(std::move(command), std::move(args)));
  }

  void wait_idle() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard l(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 protected:
  void* managed_state(const std::type_info& type) override {
    if (type != typeid(client::App)) throw std::logic_error("managed state of another type");
    return app_.get();
  }

 private:
  std::shared_ptr<client::App> app_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::thread> threads_;
};

// Polls `done` every few milliseconds; false after the time-out.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One download server for the whole test program: the product table takes its address once.
inline StandinServer& shared_download_server() {
  static StandinServer server;
  return server;
}

// A stand-in download server serving releases published by the release tool, the game folders of the
// three games, and an App whose settings point at them.
class GameWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    QLM_SKIP_UNLESS_STANDIN_TRUSTED();
    server.clear_scripts();
    server.clear_log();
    const fs::path keys = test_keys_dir();
    env_.push_back(std::make_unique<ScopedEnv>("QLM_DOWNLOAD_BASE", server.base()));
    env_.push_back(std::make_unique<ScopedEnv>("QLM_SIGNING_KEY_FILE", (keys / "signing-3072.pub.pem").string()));
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home.path().string()));
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env_.push_back(std::make_unique<ScopedEnv>(xdg, (home / xdg).string()));
    server.serve_folder(root.path());

    Json folders = Json::object();
    for (const char* id : {"quillmar", "racing", "casinos"}) folders[id] = (games / id).string();
    app->settings.value = Json{{"folders", folders}, {"released", Json::object()}, {"auto_update", true},
                               {"limit_kb", 0}, {"autostart", false}};
    app->settings_dir.value = settings_dir.path();
  }

  fs::path folder(const std::string& id) const { return games / id; }

  // Publishes `files` (name to content) as `version` of `product`.
  void publish(const std::string& product, const std::string& version, const std::map<std::string, std::string>& files,
               const std::string& notes = "") {
    TempDir from;
    for (const auto& [name, bytes] : files) write_file(from / name, bytes);
    release_tool::PublishOptions options{test_keys_dir() / "signing-3072.key", product, version, from.path(),
                                         root.path(), 3, server.base(), notes};
    auto published = release_tool::publish(options);
    ASSERT_TRUE(published) << published.error();
  }

  StandinServer& server = shared_download_server();
  TempDir home, root, games, settings_dir;
  RegistrySandbox registry;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::shared_ptr<client::App> app = std::make_shared<client::App>();
  EventHost host{app};
};

}  // namespace qlm::test
