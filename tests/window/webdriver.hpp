#pragma once
// A small W3C WebDriver client over libcurl, enough to drive the window through WebKitWebDriver.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qlm::test {

using nlohmann::json;

// A request given up because what it waited for can no longer come.
struct Abandoned : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class WebDriver {
 public:
  explicit WebDriver(std::string base) : base_(std::move(base)) {}

  // One HTTP exchange; throws with the driver's message when the answer is an error, and `Abandoned` as
  // soon as `give_up` (asked while the answer is awaited) is true.
  json request(const std::string& method, const std::string& path, const json& body = nullptr,
               const std::function<bool()>& give_up = {}) const;
  bool ready() const;
  const std::string& base() const { return base_; }

 private:
  std::string base_;
};

class Session {
 public:
  // Starts `binary` with `args` under automation; `app_id` is the application id it was given. Throws
  // `Abandoned` once `ended` tells that the program has ended before the session began.
  Session(const WebDriver& driver, const std::string& binary, const std::vector<std::string>& args,
          std::string app_id = "", const std::function<bool()>& ended = {});
  ~Session();  // ends the session, which closes the window
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  json execute(const std::string& script, const json& args = json::array()) const;
  // The script's last argument is the callback that ends it.
  json execute_async(const std::string& script, const json& args = json::array()) const;
  json get(const std::string& what) const;  // "title", "url", "window/rect", ...
  json post(const std::string& what, const json& body) const;
  std::string screenshot_png() const;
  void close();
  const std::string& app_id() const { return app_id_; }

 private:
  const WebDriver& driver_;
  std::string id_, app_id_;
};

}  // namespace qlm::test
