#pragma once
// An in-process HTTPS stand-in for the download server, the web site and the account service: it
// listens on 127.0.0.1 on a free port with a certificate of the test CA, answers each path from a
// script (per attempt) or a handler, serves a folder for everything else, and logs every request.
// Misbehaviour is scripted per answer: ignored or refused ranges, connections dropped mid-body,
// stalls, slow drips, oversized bodies. No GoogleTest here: the qlm-standin tool uses it too.
//
//   StandinServer server;                        // listening once constructed
//   server.script("/p.json", {Reply::drop(10, body), Reply::ok(body)});
//   auto agent = qlm::core::download_agent();    // declare after the server: it closes first
//   get_capped(*agent, server.base() + "/p.json", cap);
//   EXPECT_EQ(server.count("/p.json"), 2);
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace qlm::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer and how to misbehave while giving it.
struct Reply {
  int status = 200;
  HeaderList headers;  // Content-Length is always set from the body; Content-Type defaults to octet-stream
  std::string body;

  // A request with a single-range `Range` header and a 200 reply: Honour answers 206 with
  // Content-Range (416 when the range starts at or past the end); Ignore answers the whole body with 200.
  enum class Ranges { Honour, Ignore } ranges = Ranges::Honour;
  bool close_before_answer = false;             // close the connection without any answer
  std::chrono::milliseconds delay{0};           // silence before the status line
  std::optional<std::uint64_t> drop_after;      // close after this many body bytes of this answer
  std::uint64_t stall_at = 0;                   // after this many body bytes ...
  std::chrono::milliseconds stall{0};           // ... fall silent this long, then go on
  std::uint64_t bytes_per_second = 0;           // drip the body at this rate; 0 = at once

  static Reply ok(std::string body, HeaderList headers = {});
  static Reply status_only(int status, HeaderList headers = {});
  static Reply json(int status, std::string body);  // Content-Type: application/json
  static Reply drop(std::uint64_t after, std::string body);  // 200 whose connection dies mid-body
  static Reply refuse_connection();  // the connection closes before any answer
};

// A request as the server saw it.
struct Seen {
  std::string method;
  std::string path;   // without the query
  std::string target; // as sent, with the query
  std::string range;  // the Range header, empty when none
  HeaderList headers;
  std::string body;   // raw request body
  unsigned attempt = 0;     // 0 for the first request to this path
  std::uint64_t sent = 0;   // answer body bytes written to the connection
  int status = 0;           // the status answered (0: none)

  // First header of that name, compared without case; empty when absent.
  std::string header(std::string_view name) const;
};

using Handler = std::function<Reply(const Seen&)>;

// Everything under `root` as a GET-able tree (".." refused), e.g. a published release root.
Handler folder_handler(std::filesystem::path root);

class StandinServer {
 public:
  struct Options {
    std::filesystem::path cert;  // PEM; default: the test CA's server certificate
    std::filesystem::path key;
    int port = 0;                // 0: any free port
    std::chrono::seconds write_timeout{10};  // how long a stalled client may block a write
  };

  StandinServer();
  explicit StandinServer(Options options);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  int port() const { return port_; }
  std::string base() const;  // "https://127.0.0.1:PORT"

  // The n-th request to `path` (any method) gets replies[n], the last one once they run out.
  void script(std::string path, std::vector<Reply> replies);
  // A handler for one path, any method (POST bodies and headers are in `Seen`).
  void handle(std::string path, Handler handler);
  // For paths with neither script nor handler: first the folder (when a file is there), then the
  // fallback handler, else 404.
  void serve_folder(std::filesystem::path root);
  void fallback(Handler handler);
  void clear_scripts();

  std::vector<Seen> log() const;
  std::size_t count(std::string_view path) const;
  void clear_log();

  // For handlers that wait (long polls): sleeps in short slices; false once the server is stopping.
  bool nap(std::chrono::milliseconds duration) const;
  bool stopping() const { return stopping_.load(); }
  void stop();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  Reply route(const Seen& seen);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>, std::less<>> scripts_;
  std::map<std::string, Handler, std::less<>> handlers_;
  Handler folder_;
  Handler fallback_;
  std::map<std::string, unsigned, std::less<>> attempts_;
  std::vector<Seen> log_;
  std::uint64_t generation_ = 0;  // bumped by clear_log, so answers in flight leave the new log alone
};

// The test material made at configure time (ca.pem, server.pem, other-server.pem, signing keys ...).
std::filesystem::path test_keys_dir();

}  // namespace qlm::test
