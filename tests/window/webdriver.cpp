/*
 * Speaks the W3C WebDriver protocol over libcurl. WebDriver::request makes one HTTP exchange and
 * unwraps the answer's "value" member. Session builds on request: its constructor opens a driver
 * session, and the session id prefixes every later path. The session is deleted on close or on
 * destruction. Requests run through a curl multi handle, so a caller's give_up check can abandon a
 * wait that the driver would never end.
 */
#include "tests/window/webdriver.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "core/base64.hpp"

namespace qlm::test {

json WebDriver::request(const std::string& method, const std::string& path, const json& body,
                        const std::function<bool()>& give_up) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  // `sent` must outlive the transfer, because CURLOPT_POSTFIELDS keeps only the pointer. A null
  // body becomes an empty string.
  std::string url = base_ + path, answer, sent = body.is_null() ? std::string() : body.dump();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps requests to the local driver off any proxy set in the environment.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // A session's start on a busy machine can take a minute; a test's own waits are bounded by the test.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 240L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // Only POST carries a body; GET and DELETE send none.
  if (method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, sent.c_str());
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, n);
        return n;
      });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  // Driven step by step, so `give_up` is asked every 50 ms while the driver has not answered.
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  curl_multi_add_handle(multi.get(), curl.get());
  // Declared after both handles, so it runs first, also when give_up throws. This detaches the
  // easy handle before either handle is cleaned up.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), curl.get()};
  for (int running = 1;;) {
    curl_multi_perform(multi.get(), &running);
    if (!running) break;
    if (give_up && give_up()) throw Abandoned(method + " " + path + ": given up");
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
  int left = 0;
  CURLMsg* done = curl_multi_info_read(multi.get(), &left);
  // A transfer that left no completion message is reported as CURLE_FAILED_INIT.
  CURLcode rc = done && done->msg == CURLMSG_DONE ? done->data.result : CURLE_FAILED_INIT;
  if (rc != CURLE_OK) throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Parsing without exceptions means a non-JSON body on an error status still reaches the message
  // below.
  json j = json::parse(answer, nullptr, false);
  if (status != 200) {
    throw std::runtime_error(method + " " + path + ": HTTP " + std::to_string(status) + " " +
                             answer.substr(0, 500));
  }
  // For example, {"value": {"sessionId": "abc"}} yields {"sessionId": "abc"}.
  return j.is_object() && j.contains("value") ? j["value"] : j;
}

bool WebDriver::ready() const {
  try {
    // Any failure, such as a driver not yet listening, counts as not ready.
    return request("GET", "/status").value("ready", false);
  } catch (const std::exception&) {
    return false;
  }
}

Session::Session(const WebDriver& driver, const std::string& binary, const std::vector<std::string>& args,
                 std::string app_id, const std::function<bool()>& ended)
    : driver_(driver), app_id_(std::move(app_id)) {
  json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  // The driver does not answer at all when the program ends before it connects.
  id_ = driver_.request("POST", "/session", caps, ended).at("sessionId").get<std::string>();
  // A script that waits on the page may wait long on a busy machine; the test bounds what it waits for.
  post("timeouts", {{"script", 180000}});
}

Session::~Session() {
  try {
    // Errors are swallowed, because a destructor must not throw.
    close();
  } catch (...) {
  }
}

void Session::close() {
  if (id_.empty()) return;
  // The id is emptied before the DELETE. A failing request still leaves the session closed, and
  // the destructor does not send it again.
  std::string id = std::move(id_);
  id_.clear();
  driver_.request("DELETE", "/session/" + id);
}

json Session::execute(const std::string& script, const json& args) const {
  return post("execute/sync", {{"script", script}, {"args", args}});
}
json Session::execute_async(const std::string& script, const json& args) const {
  return post("execute/async", {{"script", script}, {"args", args}});
}
json Session::get(const std::string& what) const {
  return driver_.request("GET", "/session/" + id_ + "/" + what);
}
json Session::post(const std::string& what, const json& body) const {
  return driver_.request("POST", "/session/" + id_ + "/" + what, body);
}
std::string Session::screenshot_png() const {
  // The driver returns the screenshot as a base64 PNG.
  auto png = core::base64_decode(get("screenshot").get<std::string>());
  if (!png) throw std::runtime_error("the screenshot is not base64");
  return *png;
}

}  // namespace qlm::test
