#pragma once
// Connections whose set-up takes long, as a slow name lookup or a slow network path makes it: HeldRelay
// listens on 127.0.0.1, takes each new connection at once, holds it (reads nothing, sends nothing) for
// the hold, then connects to the upstream port and pipes both ways. A TLS client's handshake therefore
// ends only after the hold; with a hold longer than the client waits it is a black-holed server.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlm::test {

class HeldRelay {
 public:
  HeldRelay(int upstream_port, std::chrono::milliseconds hold);
  ~HeldRelay();
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  int port() const { return port_; }
  std::string base() const;  // "https://127.0.0.1:PORT"
  // For connections taken from now on.
  void hold(std::chrono::milliseconds hold);
  std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void pass_on(int client, std::chrono::milliseconds hold);
  bool wait(std::chrono::milliseconds duration);  // false once stopping

  int upstream_port_;
  int listener_ = -1;
  int wake_ = -1;  // eventfd: readable once stopping
  int port_ = 0;
  std::atomic<long long> hold_ms_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<std::thread> threads_;  // under mutex_
  std::thread acceptor_;
};

}  // namespace qlm::test
