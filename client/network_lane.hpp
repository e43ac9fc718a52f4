#pragma once
// Task commands that may wait on the network take turns in a lane of their own: at most `limit` of them
// hold a worker of the host's pool at once, and the rest wait in line without one. However long the
// network makes them wait, the pool keeps workers for the commands that need none (`session` when signed
// in, `uninstall`, the folder picker).
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/host.hpp"

namespace qlm::client {

class NetworkLane {
 public:
  // The host's pool holds 64 workers; a quarter of them is plenty for the launcher's own requests.
  static constexpr std::size_t default_limit = 16;

  explicit NetworkLane(std::size_t limit = default_limit) : limit_(limit ? limit : 1) {}
  NetworkLane(const NetworkLane&) = delete;
  NetworkLane& operator=(const NetworkLane&) = delete;

  // Runs `work` on one of the host's workers once the lane has room; the worker then takes the next
  // waiting work, in order, until none is left. `work` reports its own failures through its reply.
  void run(shell::Host& host, std::function<void()> work);

  // Work running or waiting, for tests.
  std::size_t running() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
  const std::size_t limit_;
};

}  // namespace qlm::client
