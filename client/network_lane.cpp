/*
 * Work starts on a pool worker while fewer than the limit run and otherwise queues; a worker that
 * finishes takes the queued work in turn before it gives its count back.
 */
#include "client/network_lane.hpp"

#include <utility>

namespace qlm::client {

void NetworkLane::run(shell::Host& host, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
      waiting_.push_back(std::move(work));
      return;
    }
    ++running_;
  }
  host.spawn([this, work = std::move(work)]() mutable {
    for (;;) {
      try {
        work();
      } catch (...) {
      }
      work = nullptr;  // what the work holds goes before the next begins
      std::lock_guard lock(mutex_);
      // The count drops only when the queue is empty under the lock, so queued work is never left
      // without a worker.
      if (waiting_.empty()) {
        --running_;
        return;
      }
      work = std::move(waiting_.front());
      waiting_.pop_front();
    }
  });
}

std::size_t NetworkLane::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t NetworkLane::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace qlm::client
