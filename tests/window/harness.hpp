#pragma once
// What the real-window tests run in: a private X server (Xvfb), private home and data folders, and
// WebKitWebDriver on a free loopback port, all started and stopped by the test program itself, plus the
// helpers every real-window suite drives its page with. Run the program under dbus-run-session so no
// session bus outlives it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/window/webdriver.hpp"

namespace qlm::test {

// Variables to set (a value) or to remove (none) for one program.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class WindowHarness {
 public:
  WindowHarness();
  ~WindowHarness();  // prints what the driver and the programs it started wrote
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  const WebDriver& driver() const { return *driver_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& display() const { return display_; }
  // The id programs started outside `open` get (they inherit this process's environment).
  const std::string& app_id() const { return app_id_; }
  const std::string& site_url() const { return site_url_; }
  // What WebKitWebDriver and the programs it started wrote so far.
  std::string driver_output() const;

  // Starts `program` under automation ("--automation", then `args`) in a window of its own. It gets an
  // application id of its own, so a window of an earlier session that is still ending holds no name it
  // needs (pass `app_id` to share one on purpose), and `env` on top of this process's environment.
  std::unique_ptr<Session> open(const std::string& program, std::vector<std::string> args = {},
                                std::string app_id = "", const EnvChanges& env = {}) const;
  std::string new_app_id() const;

 private:
  std::filesystem::path home_;
  std::string display_, app_id_, site_url_;
  pid_t xvfb_ = -1, driver_pid_ = -1;
  std::unique_ptr<WebDriver> driver_;
  mutable int opened_ = 0, starters_ = 0;
};

// A gtest environment that makes the suite's one harness before its first test and ends it after its
// last; `harness()` is that harness.
class HarnessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};
WindowHarness& harness();

// Starts a program and waits for it; its exit code, or -1 when it did not end within `timeout_s`.
struct RunResult {
  int code;
  std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const EnvChanges& env,
                      int timeout_s);

// One page command through the page's own global object: {"ok": true, "value": ...} or
// {"ok": false, "error": ...}.
json invoke(const Session& s, const std::string& command, const json& args = json::object());
// Waits until `condition`, a script expression of the test's own, holds in the page; false after `timeout`.
bool page_becomes(const Session& s, const std::string& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Asks `done` every 50 ms until it is true; false after `timeout` (generous: these machines are busy).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Whether a program owns `name` on the session bus the test runs in.
bool name_on_session_bus(const std::string& name);
// Gone, or a zombie its parent has not reaped yet.
bool process_gone(pid_t pid);

}  // namespace qlm::test
