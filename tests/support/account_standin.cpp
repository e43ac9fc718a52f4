/*
 * Scripts account answers on a `StandinServer` and can hold calls: `hold` registers a handler that
 * blocks each call under `mutex_` until `release_holds` raises `release_generation_` or the server
 * stops. `held_` counts the calls being held, and the destructor releases them and waits for it to
 * reach zero. `load` turns a script document into reply lists for `script`.
 */
#include "tests/support/account_standin.hpp"

#include <chrono>
#include <stdexcept>

namespace qlm::test {

Reply account_answer(int status, const nlohmann::ordered_json& body) {
  return Reply::json(status, body.dump());
}

AccountStandin::~AccountStandin() {
  // Held handlers must not outlive this object: let them go and wait until they have.
  release_holds();
  std::unique_lock lock(mutex_);
  // The handlers capture `this`, so the destructor waits until each one has decremented `held_`.
  released_.wait(lock, [&] { return held_ == 0; });
}

void AccountStandin::hold(const std::string& path, Reply reply) {
  server_.handle(path, [this, reply](const Seen&) {
    std::unique_lock lock(mutex_);
    ++held_;
    // A call that arrives after a release waits for the next release, not one that has already
    // happened.
    const std::uint64_t generation = release_generation_;
    // Wakes in short slices so a stopping server is noticed too.
    while (release_generation_ == generation && !server_.stopping())
      released_.wait_for(lock, std::chrono::milliseconds(20));
    // The notify wakes the destructor waiting for `held_` to reach 0.
    --held_;
    released_.notify_all();
    return reply;
  });
}

void AccountStandin::release_holds() {
  {
    std::lock_guard lock(mutex_);
    // Raised under the lock, so a handler cannot miss it between its check and its wait.
    ++release_generation_;
  }
  released_.notify_all();
}

int AccountStandin::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void AccountStandin::load(const nlohmann::json& document) {
  if (!document.is_object()) throw std::invalid_argument("the account script is not an object of paths");
  for (const auto& [path, answers] : document.items()) {
    if (!answers.is_array() || answers.empty()) throw std::invalid_argument(path + ": not a list of answers");
    std::vector<Reply> replies;
    for (const auto& a : answers) {
      if (!a.is_object()) throw std::invalid_argument(path + ": an answer is not an object");
      const int status = a.value("status", 200);
      Reply r;
      // When an answer sets several forms, the first that applies wins, in this order: reset,
      // drop, raw, json.
      if (a.value("reset", false))
        r = Reply::refuse_connection();
      else if (a.value("drop", false))
        r = Reply::drop(8, R"({"ok":true,"pass":"never arrives whole"})");
      else if (a.contains("raw") && a["raw"].is_string())
        r = Reply::json(status, a["raw"].get<std::string>());
      else if (a.contains("json"))
        r = Reply::json(status, a["json"].dump());
      else
        throw std::invalid_argument(path + ": an answer needs json, raw, reset or drop");
      // With no "delay_ms" there is no delay.
      r.delay = std::chrono::milliseconds(a.value("delay_ms", 0));
      replies.push_back(std::move(r));
    }
    script(path, std::move(replies));
  }
}

}  // namespace qlm::test
