#pragma once
// The account service on the stand-in server: answers in the service's own terms (JSON objects, 401s,
// refusals, garbage), scripted per call path; long polls held until released; a script document for
// the stand-in tool. No GoogleTest here.
//
//   StandinServer server;
//   AccountStandin accounts(server);
//   accounts.script("/account/game_login", {account_answer(200, {{"ok", true}, {"pass", "p"}})});
//   server.log()  // path, headers and raw body of each call
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/standin_server.hpp"

namespace qlm::test {

// An answer whose body is the compact JSON text of `body`.
Reply account_answer(int status, const nlohmann::ordered_json& body);

class AccountStandin {
 public:
  explicit AccountStandin(StandinServer& server) : server_(server) {}
  ~AccountStandin();
  AccountStandin(const AccountStandin&) = delete;
  AccountStandin& operator=(const AccountStandin&) = delete;

  std::string base() const { return server_.base(); }
  // Answers for one call path, in turn; the last one keeps answering.
  void script(const std::string& path, std::vector<Reply> replies) {
    server_.script(path, std::move(replies));
  }
  // Every call to `path` waits until `release_holds` (or the server stops), then answers `reply`.
  void hold(const std::string& path, Reply reply);
  void release_holds();
  int held() const;

  // Scripts from a document: {"<path>": [answer, ...], ...}, each answer one of
  //   {"status": 200, "json": {...}}   a JSON answer
  //   {"status": 200, "raw": "..."}    these bytes
  //   {"reset": true}                  the connection closes before any answer
  //   {"drop": true}                   a 200 whose connection dies mid-body
  // with an optional "delay_ms" of silence before it. Throws std::invalid_argument on other forms.
  void load(const nlohmann::json& document);

 private:
  StandinServer& server_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t release_generation_ = 0;
  int held_ = 0;
};

}  // namespace qlm::test
