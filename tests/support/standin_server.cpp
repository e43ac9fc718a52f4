#include "tests/support/standin_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <strings.h>

#include <httplib.h>
#include <openssl/ssl.h>

namespace qlm::test {
namespace {

using namespace std::chrono_literals;

// A single "bytes=a-b", "bytes=a-" or "bytes=-n"; nullopt when absent or not of that form.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> suffix;
};
std::optional<ByteRange> parse_range(std::string_view v) {
  if (!v.starts_with("bytes=")) return std::nullopt;
  v.remove_prefix(6);
  if (v.find(',') != v.npos) return std::nullopt;
  auto dash = v.find('-');
  if (dash == v.npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    // A number has at most 19 digits, so it always fits in 64 bits.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  ByteRange r;
  auto a = v.substr(0, dash), b = v.substr(dash + 1);
  // With no first number the range is a suffix: the last n bytes.
  if (a.empty()) {
    r.suffix = number(b);
    if (!r.suffix) return std::nullopt;
    return r;
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  r.first = *first;
  if (!b.empty()) {
    r.last = number(b);
    // A range whose end is before its start is refused as a whole.
    if (!r.last || *r.last < r.first) return std::nullopt;
  }
  return r;
}

// Turns a 200 reply into the answer to a ranged request.
void apply_range(Reply& reply, const std::string& range_header) {
  if (reply.status != 200 || reply.ranges != Reply::Ranges::Honour) return;
  auto range = parse_range(range_header);
  if (!range) return;
  const std::uint64_t size = reply.body.size();
  std::uint64_t first = range->first, last = size == 0 ? 0 : size - 1;
  if (range->suffix) {
    // For size 10, bytes=-3 gives first 7 and last 9; a suffix longer than the body starts at 0.
    first = size - std::min(*range->suffix, size);
  } else if (range->last) {
    // An end past the body is cut to the final byte, so bytes=2-100 on 10 bytes answers 2-9.
    last = std::min(*range->last, last);
  }
  if (first >= size) {
    reply.status = 416;
    reply.body.clear();
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(size));
  reply.body = reply.body.substr(first, last - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  // Lengths are compared first, so strncasecmp covers both whole names and a prefix never matches.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Reply Reply::ok(std::string body, HeaderList headers) {
  Reply r;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

Reply Reply::status_only(int status, HeaderList headers) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::drop(std::uint64_t after, std::string body) {
  Reply r = ok(std::move(body));
  r.drop_after = after;
  return r;
}

Reply Reply::refuse_connection() {
  Reply r;
  r.close_before_answer = true;
  return r;
}

std::string Seen::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

Handler folder_handler(std::filesystem::path root) {
  return [root = std::move(root)](const Seen& seen) -> Reply {
    // relative_path drops the leading '/', so the request path is joined under root rather than
    // replacing it.
    std::filesystem::path rel = std::filesystem::path(seen.path).relative_path();
    for (const auto& part : rel)
      if (part == "..") return Reply::status_only(404);
    std::filesystem::path file = root / rel;
    std::error_code ec;
    // The bare "/" and anything that is not a regular file, folders included, answer 404.
    if (rel.empty() || !std::filesystem::is_regular_file(file, ec)) return Reply::status_only(404);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return Reply::ok(s.str());
  };
}

std::filesystem::path test_keys_dir() {
  // A non-empty environment variable wins over the compile-time path; with neither, the result is
  // an empty path.
  if (const char* v = std::getenv("QLM_TEST_KEYS_DIR"); v && *v) return v;
#ifdef QLM_TEST_KEYS_DIR
  return QLM_TEST_KEYS_DIR;
#else
  return {};
#endif
}

StandinServer::StandinServer() : StandinServer(Options{}) {}

StandinServer::StandinServer(Options options) {
  if (options.cert.empty()) options.cert = test_keys_dir() / "server.pem";
  if (options.key.empty()) options.key = test_keys_dir() / "server.key";
  server_ = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("stand-in server: cannot load " + options.cert.string());
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000);
  // Idle connections close soon, so stop() never waits long for a client that keeps one open.
  server_->set_keep_alive_timeout(1);
  server_->set_write_timeout(options.write_timeout.count(), 0);
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { this->dispatch(req, res); };
  const httplib::Server::Handler handler = dispatch;
  server_->Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler).Delete(".*", handler);
  server_->Options(".*", handler);

  // bind_to_port reports only success, so the fixed port is kept or -1 marks failure;
  // bind_to_any_port returns the chosen port or -1.
  port_ = options.port ? (server_->bind_to_port("127.0.0.1", options.port) ? options.port : -1)
                       : server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stand-in server: cannot bind");
  // After starting the thread, the constructor waits until the server runs, so requests can be
  // made as soon as it returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

StandinServer::~StandinServer() { stop(); }

void StandinServer::stop() {
  // The flag is set first so that handlers and body writers inside nap return at once. A second
  // call finds the thread already joined and does nothing.
  stopping_ = true;
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string StandinServer::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void StandinServer::script(std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[std::move(path)] = std::move(replies);
}

void StandinServer::handle(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

void StandinServer::serve_folder(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  folder_ = folder_handler(std::move(root));
}

void StandinServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void StandinServer::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  handlers_.clear();
}

std::vector<Seen> StandinServer::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t StandinServer::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const Seen& s) { return s.path == path; }));
}

void StandinServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  attempts_.clear();
  ++generation_;
}

bool StandinServer::nap(std::chrono::milliseconds duration) const {
  auto until = std::chrono::steady_clock::now() + duration;
  while (!stopping_) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= 0ms) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 10ms));
  }
  return false;
}

Reply StandinServer::route(const Seen& seen) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The n-th attempt gets replies[n], clamped to the last one: with two replies, attempts 0, 1
    // and 2 get the first, the second and the second again. An empty script falls through.
    if (auto it = scripts_.find(seen.path); it != scripts_.end() && !it->second.empty())
      return it->second[std::min<std::size_t>(seen.attempt, it->second.size() - 1)];
    if (auto it = handlers_.find(seen.path); it != handlers_.end()) handler = it->second;
  }
  // The handler is copied under the lock and called after release, so a handler may call log,
  // count or nap without deadlocking on the mutex.
  if (handler) return handler(seen);
  Handler folder, last;
  {
    std::lock_guard lock(mutex_);
    folder = folder_;
    last = fallback_;
  }
  if (folder) {
    Reply r = folder(seen);
    // When a fallback exists, a folder miss falls through to it; otherwise the folder's answer
    // stands.
    if (r.status != 404 || !last) return r;
  }
  if (last) return last(seen);
  return Reply::status_only(404);
}

void StandinServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered (or ignored) by the script, not by the library. `req` is the library's own
  // non-const object, so clearing its parsed ranges is well-defined.
  const_cast<httplib::Request&>(req).ranges.clear();

  Seen seen;
  seen.method = req.method;
  seen.path = req.path;
  seen.target = req.target;
  seen.body = req.body;
  for (const auto& [k, v] : req.headers) {
    // The library adds a few of its own (REMOTE_ADDR, LOCAL_PORT ...): not what the client sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    seen.headers.emplace_back(k, v);
  }
  seen.range = seen.header("Range");
  std::size_t index;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    // attempts_ counts per path from 0 and is reset only by clear_log, so scripts start over after
    // it.
    seen.attempt = attempts_[seen.path]++;
    index = log_.size();
    // The request is logged before routing, so a handler that reads the log sees its own request;
    // index names this entry.
    log_.push_back(seen);
  }

  Reply reply;
  try {
    reply = route(seen);
  } catch (const std::exception& e) {
    reply = Reply::ok(std::string("stand-in handler failed: ") + e.what());
    reply.status = 500;
  }
  // Ranges apply after routing, to script, handler and folder answers alike.
  apply_range(reply, seen.range);

  if (reply.close_before_answer) {
    // Shutting the socket down under the TLS session in both directions ends the connection with
    // no response bytes.
    if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    return;
  }
  // A stop during the delay abandons the answer.
  if (!nap(reply.delay)) return;
  {
    std::lock_guard lock(mutex_);
    // The status is recorded only if clear_log has not run meanwhile, because index would then no
    // longer name this request.
    if (generation == generation_) log_[index].status = reply.status;
  }

  res.status = reply.status;
  std::string content_type = "application/octet-stream";
  // Content-Type is kept apart because set_content_provider takes it as an argument; other headers
  // pass through as given.
  for (const auto& [k, v] : reply.headers) {
    if (same_name(k, "Content-Type")) {
      content_type = v;
      continue;
    }
    res.headers.emplace(k, v);
  }
  if (reply.body.empty()) {
    // With no body, no content provider is set, and only a non-default Content-Type is sent.
    if (content_type != "application/octet-stream") res.set_header("Content-Type", content_type);
    return;
  }
  // Shared pointers keep the body alive for the provider, which runs once per piece after dispatch
  // returns, and let the provider's calls share the stall flag.
  auto body = std::make_shared<const std::string>(std::move(reply.body));
  auto stalled = std::make_shared<bool>(false);
  res.set_content_provider(
      body->size(), content_type,
      [this, body, stalled, index, generation, r = std::move(reply)](size_t offset, size_t length, httplib::DataSink& sink) {
        // Once the offset reaches drop_after the provider fails, ending the answer mid-body.
        if (r.drop_after && offset >= *r.drop_after) return false;
        // The stall happens once, at the first call whose offset has reached stall_at.
        if (r.stall.count() > 0 && !*stalled && offset >= r.stall_at) {
          *stalled = true;
          if (!nap(r.stall)) return false;
        }
        // A piece is at most 16 KiB and never crosses drop_after or a pending stall_at. With
        // drop_after 10, offset 0 writes 10 bytes and the next call fails.
        std::uint64_t piece = std::min<std::uint64_t>(length, 16'384);
        if (r.drop_after) piece = std::min<std::uint64_t>(piece, *r.drop_after - offset);
        if (r.stall.count() > 0 && !*stalled && r.stall_at > offset)
          piece = std::min<std::uint64_t>(piece, r.stall_at - offset);
        // At 1000 bytes/s a piece is 50 bytes followed by a 50 ms nap, about 20 pieces a second.
        // Rates below 20 still send 1 byte per piece.
        if (r.bytes_per_second) piece = std::min<std::uint64_t>(piece, std::max<std::uint64_t>(1, r.bytes_per_second / 20));
        // Counted before the write, so a client that has the bytes never sees a smaller count.
        auto count = [&](bool add) {
          std::lock_guard lock(mutex_);
          if (generation != generation_) return;
          if (add) log_[index].sent += piece;
          else log_[index].sent -= piece;
        };
        count(true);
        if (!sink.write(body->data() + offset, static_cast<size_t>(piece))) {
          // A failed write takes the count back, so sent matches what went out.
          count(false);
          return false;
        }
        if (r.bytes_per_second &&
            !nap(std::chrono::milliseconds(piece * 1000 / r.bytes_per_second)))
          return false;
        return true;
      });
}

}  // namespace qlm::test
