#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/paths.hpp"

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

// Where the copies meet: the socket in the private folder. A socket address holds 107 bytes, fewer than a
// deep cache folder's path takes; then the file is named through /proc/self/fd and a descriptor of the
// folder, a short name of the same file that no other user can take. (An abstract name would fit as
// well, but another local user could bind it first and so keep every copy from owning it.)
class SocketAddress {
 public:
  SocketAddress(Fd dir, const std::string& path) : dir_(std::move(dir)) {
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return len_; }

 private:
  Fd dir_;  // what a short name goes through, while it is in use
  sockaddr_un addr_{};
  socklen_t len_;
};

qlm::expected<SocketAddress, std::string> socket_address(const std::filesystem::path& dir,
                                                         const std::string& name) {
  const std::string path = (dir / name).native();
  if (path.size() < sizeof(sockaddr_un::sun_path)) return SocketAddress(Fd(), path);
  Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return qlm::unexpected(error_text(dir.c_str()));
  const std::string short_path = "/proc/self/fd/" + std::to_string(fd.get()) + "/" + name;
  return SocketAddress(std::move(fd), short_path);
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
qlm::expected<Attempt, std::string> forward(const SocketAddress& owner, const std::string& message) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return qlm::unexpected(error_text("socket"));
  if (::connect(fd.get(), owner.get(), owner.size()) != 0) {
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

// XDG_RUNTIME_DIR when it can serve as the XDG rules ask: an absolute path to a real folder (not a link) of
// this user that only this user can reach (mode 0700). Anything else counts as unset: a copy that could not
// meet the others there would run beside them.
std::optional<std::filesystem::path> usable_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || value[0] != '/') return std::nullopt;
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();  // a trailing slash would follow a link
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0777) != 0700 || ::access(path.c_str(), W_OK | X_OK) != 0) {
    return std::nullopt;
  }
  return std::filesystem::path(path);
}

}  // namespace

qlm::expected<std::filesystem::path, std::string> instance_dir(std::string_view app_id) {
  if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id.starts_with('.')) {
    return qlm::unexpected(std::string("the application identifier cannot name a folder"));
  }
  std::filesystem::path dir;
  if (auto runtime = usable_runtime_dir()) {
    dir = *runtime / app_id;
  } else if (auto cache = platform::cache_dir()) {
    // Never a shared folder such as /tmp: another user could make the folder first and keep us out.
    std::error_code ec;
    std::filesystem::create_directories(*cache, ec);
    if (ec) return qlm::unexpected(cache->string() + ": " + ec.message());
    dir = *cache / app_id;
  } else {
    return qlm::unexpected(std::string("no runtime or cache folder of this user"));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return qlm::unexpected(error_text(dir.c_str()));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return qlm::unexpected(error_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode)) return qlm::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return qlm::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return qlm::unexpected(error_text(dir.c_str()));
  }
  return dir;
}

qlm::expected<InstanceClaim, ClaimError> claim_instance(const std::filesystem::path& dir,
                                                        const Handover& mine,
                                                        std::chrono::milliseconds patience) {
  auto fail = [](std::string message, bool owner_running = false) {
    return qlm::unexpected(ClaimError{std::move(message), owner_running});
  };
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  auto address = socket_address(dir, "instance.sock");
  if (!address) return fail(address.error());
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(error_text(lock_path.c_str()));
  const std::string message = encode(mine);
  // The lock settles who owns the name; its holder may be between taking it and listening, or ending.
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());  // left by an owner that ended
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (fd.get() < 0) return fail(error_text("socket"));
      if (::bind(fd.get(), address->get(), address->size()) != 0) return fail(error_text("bind"));
      if (::listen(fd.get(), 16) != 0) return fail(error_text("listen"));
      return InstanceClaim(std::make_unique<InstanceServer>(lock.release(), fd.release(), socket_path));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(error_text("flock"));
    auto sent = forward(*address, message);
    if (!sent) return fail(sent.error());
    if (*sent == Attempt::Done) return InstanceClaim(Forwarded{});
    if (std::chrono::steady_clock::now() > deadline) return fail("the running copy does not answer", true);
    ::usleep(20'000);
  }
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  thread_ = std::thread([this] { loop(); });
}

InstanceServer::~InstanceServer() { stop(); }

void InstanceServer::serve(std::function<void(Handover)> on_handover) {
  std::lock_guard lock(deliver_mutex_);
  on_handover_ = std::move(on_handover);
  for (auto& h : queued_) on_handover_(std::move(h));
  queued_.clear();
}

void InstanceServer::stop_serving() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // wakes a blocked accept
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(std::exchange(listen_fd_, -1));
    ::unlink(socket_path_.c_str());
  }
}

void InstanceServer::hold_until_exit() {
  stop_serving();
  lock_fd_ = -1;  // left open on purpose: the system lets the lock go with the process
}

void InstanceServer::stop() {
  stop_serving();
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

void InstanceServer::loop() {
  for (;;) {
    Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    if (!same_user(conn.get())) continue;
    auto h = decode(conn.get());
    if (!h) continue;
    {
      std::lock_guard lock(deliver_mutex_);
      if (on_handover_) {
        on_handover_(std::move(*h));
      } else {
        queued_.push_back(std::move(*h));
      }
    }
    const char ack = 'A';
    write_all(conn.get(), &ack, 1);
  }
}

}  // namespace qlm::shell
