/*
 * Gives a command's sink one answer: the first resolve or reject, or a failure when the shared
 * State is destroyed unanswered.
 */
#include <atomic>

#include "shell/host.hpp"

namespace qlm::shell {

struct Reply::State {
  Sink sink;
  // The exchange lets only the first caller reach the sink, even across threads.
  std::atomic<bool> done{false};
  explicit State(Sink s) : sink(std::move(s)) {}
  ~State() {
    if (!done.exchange(true) && sink) sink(false, Json("the command ended without an answer"));
  }
  void answer(bool ok, Json value) {
    if (!done.exchange(true) && sink) sink(ok, std::move(value));
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
void Reply::resolve(Json value) { state_->answer(true, std::move(value)); }
void Reply::reject(Json error) { state_->answer(false, std::move(error)); }
bool Reply::answered() const { return state_->done.load(); }

}  // namespace qlm::shell
