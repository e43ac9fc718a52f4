/*
 * Implements HeldRelay with one accepting thread and one thread per connection. accept_loop polls
 * the listener and the eventfd, and accepts each client. It then starts pass_on with the hold in
 * force at that moment. pass_on waits out the hold, connects to the upstream loopback port and
 * copies bytes both ways until either side closes. The destructor wakes holds through the
 * condition variable and polls through the eventfd, then joins every thread.
 */
#include "tests/support/held_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qlm::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on a free loopback port; the port goes to `port`.
int listen_on_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // Binding port 0 lets the kernel pick a free port, and getsockname reads back which one it
  // picked.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // errno is saved before close, which may overwrite it.
    const int e = errno;
    close(fd);
    throw std::runtime_error(std::string("listen: ") + std::strerror(e));
  }
  port = ntohs(a.sin_port);
  return fd;
}

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer an error rather than a SIGPIPE that would end
    // the test process; partial sends loop on the remainder.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HeldRelay::HeldRelay(int upstream_port, std::chrono::milliseconds hold)
    : upstream_port_(upstream_port), hold_ms_(hold.count()) {
  listener_ = listen_on_loopback(port_);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    close(listener_);
    throw std::runtime_error("eventfd failed");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

HeldRelay::~HeldRelay() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex so that a thread in wait() cannot check it and then miss the
    // notification.
    stopping_ = true;
  }
  stopped_.notify_all();
  const std::uint64_t one = 1;
  // Nothing ever reads the eventfd, so once written it stays readable and wakes every current and
  // later poll.
  [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  acceptor_.join();
  for (auto& t : threads_) t.join();  // the acceptor, the only one adding, has ended
  close(listener_);
  close(wake_);
}

std::string HeldRelay::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HeldRelay::hold(std::chrono::milliseconds hold) { hold_ms_ = hold.count(); }

bool HeldRelay::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // Returns true only when the whole duration passed without stopping.
  return !stopped_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

void HeldRelay::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    // The hold is read per connection, so hold() affects only connections accepted later.
    const std::chrono::milliseconds hold(hold_ms_.load());
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client, hold] { pass_on(client, hold); });
  }
}

void HeldRelay::pass_on(int client, std::chrono::milliseconds hold) {
  int upstream = -1;
  // If stopping arrives during the hold, no upstream connection is made and the client is just
  // closed.
  if (wait(hold)) {
    upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(upstream_port_);
    if (upstream >= 0 && connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char buffer[16384];
      // Either side closing ends the relay of both: neither TLS nor HTTP/1.1 half-closes here.
      for (bool open = true; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[2].revents) break;
        for (int i = 0; i < 2 && open; ++i) {
          if (!fds[i].revents) continue;
          ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
          // A recv of 0 or an error, or a failed send to the other side, ends the loop.
          open = n > 0 && send_all(fds[1 - i].fd, buffer, static_cast<size_t>(n));
        }
      }
    }
  }
  if (upstream >= 0) close(upstream);
  close(client);
}

}  // namespace qlm::test
