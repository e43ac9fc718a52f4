#include "shell/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace qlm::shell {
namespace {

constexpr char kMagic[4] = {'Q', 'L', 'M', '1'};
constexpr std::uint32_t kMaxItems = 4096;
constexpr std::uint32_t kMaxBytes = 4u << 20;
constexpr int kIoTimeoutMs = 3000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_un address(const std::string& name, socklen_t& len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(a.sun_path) - 1);
  std::memcpy(a.sun_path + 1, name.data(), n);  // sun_path[0] stays 0: the abstract namespace
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Full reads and writes, each waiting at most kIoTimeoutMs for the peer.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, kIoTimeoutMs);
  while (r < 0 && errno == EINTR);
  return r > 0;
}
bool write_all(int fd, const void* data, std::size_t size) {
  auto p = static_cast<const char*>(data);
  while (size) {
    if (!wait_for(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
bool read_all(int fd, void* data, std::size_t size) {
  auto p = static_cast<char*>(data);
  while (size) {
    if (!wait_for(fd, POLLIN)) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
bool get_u32(int fd, std::uint32_t& v) {
  unsigned char b[4];
  if (!read_all(fd, b, 4)) return false;
  v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

std::string encode(const Handover& h) {
  std::string out(kMagic, sizeof kMagic);
  put_u32(out, static_cast<std::uint32_t>(h.args.size() + 1));
  put_u32(out, static_cast<std::uint32_t>(h.cwd.size()));
  out += h.cwd;
  for (const auto& a : h.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

std::optional<Handover> decode(int fd) {
  char magic[4];
  std::uint32_t count;
  if (!read_all(fd, magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !get_u32(fd, count) || count == 0 ||
      count > kMaxItems) {
    return std::nullopt;
  }
  std::vector<std::string> items;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len;
    if (!get_u32(fd, len) || (total += len) > kMaxBytes) return std::nullopt;
    std::string s(len, '\0');
    if (len && !read_all(fd, s.data(), len)) return std::nullopt;
    items.push_back(std::move(s));
  }
  Handover h;
  h.cwd = std::move(items.front());
  h.args.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
  return h;
}

enum class Attempt { Done, Retry };

// One hand-over to the owner; Retry when the owner is not (or no longer) listening.
qlm::expected<Attempt, std::string> forward(const std::string& name, const std::string& message) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return qlm::unexpected(error_text("socket"));
  socklen_t len;
  sockaddr_un a = address(name, len);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), len) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) return Attempt::Retry;
    return qlm::unexpected(error_text("connect"));
  }
  // Arguments can carry paths and names: never hand them to another user's socket.
  if (!same_user(fd.get())) return qlm::unexpected(std::string("the running copy belongs to another user"));
  char ack = 0;
  if (!write_all(fd.get(), message.data(), message.size()) || !read_all(fd.get(), &ack, 1) || ack != 'A') {
    return Attempt::Retry;  // the owner went away mid-way: claim again
  }
  return Attempt::Done;
}

}  // namespace

std::string instance_socket_name(std::string_view app_id) {
  return std::string(app_id) + "." + std::to_string(::getuid());
}

qlm::expected<InstanceClaim, std::string> claim_instance(const std::string& socket_name, const Handover& mine) {
  const std::string message = encode(mine);
  // The owner may be between bind and listen, or ending: a few quick attempts settle who owns the name.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return qlm::unexpected(error_text("socket"));
    socklen_t len;
    sockaddr_un a = address(socket_name, len);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) == 0) {
      if (::listen(fd.get(), 16) != 0) return qlm::unexpected(error_text("listen"));
      return InstanceClaim(std::make_unique<InstanceServer>(fd.release()));
    }
    if (errno != EADDRINUSE) return qlm::unexpected(error_text("bind"));
    auto sent = forward(socket_name, message);
    if (!sent) return qlm::unexpected(sent.error());
    if (*sent == Attempt::Done) return InstanceClaim(Forwarded{});
    if (std::chrono::steady_clock::now() > deadline) {
      return qlm::unexpected(std::string("the running copy does not answer"));
    }
    ::usleep(20'000);
  }
}

InstanceServer::~InstanceServer() { stop(); }

void InstanceServer::serve(std::function<void(Handover)> on_handover) {
  on_handover_ = std::move(on_handover);
  thread_ = std::thread([this] { loop(); });
}

void InstanceServer::stop() {
  stopping_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes a blocked accept
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void InstanceServer::loop() {
  while (!stopping_) {
    Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!same_user(conn.get())) continue;
    auto h = decode(conn.get());
    if (!h) continue;
    on_handover_(std::move(*h));
    const char ack = 'A';
    write_all(conn.get(), &ack, 1);
  }
}

}  // namespace qlm::shell
