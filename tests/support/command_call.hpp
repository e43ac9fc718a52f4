#pragma once
// A client command called the way the page calls it, through the command table's dispatcher, and its
// answer waited for: the one helper every client test uses.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/command_table.hpp"
#include "shell/host.hpp"

namespace qlm::test {

struct CommandAnswer {
  bool ok = false;
  shell::Json value;
  std::thread::id thread;  // where it was answered: the caller's thread for an inline command
  // The rejection's player-facing text (or the plain-text rejection itself).
  std::string message() const {
    if (value.is_object() && value.contains("message")) return value["message"].get<std::string>();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
};

// Starts `command` on `host`; the future holds its answer. A name the table does not know is refused
// with "no such command", and `*handled` (when given) tells which it was.
inline std::shared_future<CommandAnswer> start_command(shell::Host& host, std::string command,
                                                       shell::Json args = shell::Json::object(),
                                                       bool* handled = nullptr) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  std::shared_future<CommandAnswer> answer = promise->get_future().share();
  shell::Invocation inv{std::move(command), std::move(args), shell::Reply([promise](bool ok, shell::Json value) {
                          promise->set_value({ok, std::move(value), std::this_thread::get_id()});
                        })};
  const bool known = client::dispatch_command(host, inv);
  if (handled) *handled = known;
  if (!known) inv.reply.reject("no such command");
  return answer;
}

// The answer once it has come; a test failure and {false, "no answer"} when it has not within `patience`.
inline CommandAnswer answer_within(const std::shared_future<CommandAnswer>& answer,
                                   std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  if (answer.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << patience.count() << " ms";
    return {false, "no answer", {}};
  }
  return answer.get();
}

}  // namespace qlm::test
