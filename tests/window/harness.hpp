#pragma once
// What the real-window tests run in: a private X server (Xvfb), private home and data folders, and
// WebKitWebDriver on a free loopback port, all started and stopped by the test program itself. Run the
// program under dbus-run-session so no session bus outlives it.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/window/webdriver.hpp"

namespace qlm::test {

class WindowHarness {
 public:
  WindowHarness();
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  const WebDriver& driver() const { return *driver_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& display() const { return display_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& site_url() const { return site_url_; }

 private:
  std::filesystem::path home_;
  std::string display_, app_id_, site_url_;
  pid_t xvfb_ = -1, driver_pid_ = -1;
  std::unique_ptr<WebDriver> driver_;
};

// Starts a program and waits for it; its exit code, or -1 when it did not end within `timeout_s`.
struct RunResult {
  int code;
  std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::vector<std::string>& unset_env, int timeout_s);

}  // namespace qlm::test
