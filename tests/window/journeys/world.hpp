#pragma once
// One player's world for the real-window journeys: the stand-in download server, web site and account
// service on a free port serving releases published from the demo games, a private home, X server,
// keyring (in the session bus the test runs in) and WebKitWebDriver, and the real launcher driven
// through them. Each journey runs in its own process under dbus-run-session.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/account_standin.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/window/harness.hpp"
#include "tests/window/webdriver.hpp"

namespace qlm::test {

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  StandinServer& server() { return server_; }
  AccountStandin& accounts() { return accounts_; }
  const WindowHarness& harness() const { return *harness_; }
  const std::filesystem::path& home() const { return harness_->home(); }
  const std::filesystem::path& work() const { return work_; }
  // Launcher processes running in this world's home (any program file named QuillmarClient*).
  std::vector<pid_t> launchers() const;

  // A folder of the product's files (its demo program, a pack of `pack_bytes` random bytes, a readme
  // naming the version), published as `version`; returns the folder.
  std::filesystem::path publish(const std::string& product, const std::string& version,
                                std::size_t pack_bytes = 1 << 20);
  // Publishes the files of `from` as `version` of `product` (or "client", the launcher itself).
  void publish_folder(const std::string& product, const std::string& version, const std::filesystem::path& from);
  // The demo game starts recorded so far (program, args, cwd, pid), one JSON object each.
  std::vector<nlohmann::json> game_starts() const;

  // Starts the launcher (the built one, or `program`) under automation with `args` and waits until its
  // page has drawn its tiles.
  void open(std::vector<std::string> args = {}, const std::filesystem::path& program = {});
  void close();  // ends the session: the window closes and the launcher ends
  const Session& window() const { return *session_; }
  bool is_open() const { return session_ != nullptr; }

  // Page helpers; `selector` is a CSS selector of the launcher's page.
  nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) const;
  // One page command through the page's own global object: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const;
  std::string text(const std::string& selector) const;   // "" when there is no such element
  bool visible(const std::string& selector) const;
  void click(const std::string& selector) const;         // a quick press; throws when missing or covered
  // Presses `selector` as a player does: the pointer moves to its middle, presses, holds `held`, releases.
  // Throws when it is missing or something else lies on its middle.
  void press(const std::string& selector, std::chrono::milliseconds held = std::chrono::milliseconds(100)) const;
  void type(const std::string& selector, const std::string& value) const;  // sets it, fires input/change
  // Waits (generously) until `condition`, a script expression, is true; throws with `what` otherwise.
  void wait_for(const std::string& condition, const std::string& what,
                std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  void wait_for_text(const std::string& selector, const std::string& part,
                     std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // Saves a screenshot of the window as shots/<name>.png in the build folder; returns its path.
  std::filesystem::path screenshot(const std::string& name) const;

 private:
  std::filesystem::path work_;
  StandinServer server_;
  AccountStandin accounts_{server_};
  std::unique_ptr<WindowHarness> harness_;
  pid_t keyring_ = -1;
  std::unique_ptr<Session> session_;
};

// Every file below `folder` (relative names, the launcher's own .qlm-launcher folder left out) with its
// bytes; none when the folder is gone.
std::vector<std::pair<std::string, std::string>> folder_files(const std::filesystem::path& folder);

}  // namespace qlm::test
