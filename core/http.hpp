#pragma once
// HTTP agents: libcurl easy handles with the launcher's fixed settings (no redirects, no proxy,
// TLS 1.2/1.3 against the built-in roots only, per-read time-out), reused for every request of a job.
//
// Two levels:
//  - `get_capped` / `fetch_news`: whole small documents, with retries and a size cap.
//  - `send`: one request with streaming callbacks, no retry. The resumable download and the account
//    client build on it. Outcomes:
//      * `Exchange::error` non-empty: a transport failure (name lookup, connect, TLS, the per-read
//        time-out, the low-speed limit, the overall deadline, a connection dropped mid-body). `status` says whether an answer had begun
//        (0 = none); `body_bytes` counts what the body callback was given before the failure.
//      * `stopped`: a callback returned false. Not a failure; the connection is dropped.
//      * otherwise the answer arrived whole (any status: 3xx/4xx/5xx are answers, never followed).
//    Callbacks run on the calling thread. A body callback may block (pause, rate-limit sleep): the
//    read time-out counts only the time the transfer itself waits for bytes. An exception thrown by
//    a callback stops the transfer and is rethrown from `send`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/product.hpp"

namespace qlm::core {

struct AgentOptions {
  std::chrono::milliseconds connect_timeout{15'000};  // covers the TLS handshake
  std::chrono::milliseconds read_timeout{30'000};     // longest silence while waiting for bytes
  // A server that trickles a byte now and then never lets the read time-out fire: a request whose
  // transfer stays slower than this over a whole read time-out is ended (libcurl's low-speed limit).
  std::uint32_t lowest_rate = 1'024;  // bytes per second; 0: none
  // And every request ends within this, far above what a slow but healthy link needs: the largest
  // document (an 8 MiB file list) takes under 3 minutes at 50 KB/s. Open-ended requests (see
  // `Request`) are bounded by the read time-out only.
  std::chrono::milliseconds overall_timeout{30 * 60'000};
  // Whether `get_capped` tries again after a try that a time-out ended. Checks a player waits on give up
  // on a server that let one wait run out; jobs keep all their tries.
  bool retry_after_timeout = true;
  // When a host's connect phase ran out the whole connect time-out in the last minute, requests to it get
  // only this much (0: always the whole). The game's state, asked right after the game list at start,
  // then waits out a black-holed server briefly instead of a second time in full.
  std::chrono::milliseconds connect_timeout_when_unreachable{0};
};

// Holds reusable connections. Safe to share between threads: concurrent requests each take a
// handle of their own from the agent's small pool.
class Agent {
 public:
  struct Impl;
  explicit Agent(std::unique_ptr<Impl> impl);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<Agent> make_agent(const AgentOptions& options);
std::unique_ptr<Agent> download_agent();  // 15 s connect, 30 s read
// For the checks the player waits on (the game list, a game's state): a server that does not answer is
// given up on after one wait, so an unreachable server costs seconds, not minutes. 10 s connect, room for
// a name server that does not answer before the next is asked and a slow handshake (5 s to a host that
// ran it out); 5 s read; no try after a time-out.
std::unique_ptr<Agent> check_agent();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string address;
  Headers headers;        // extra request headers, e.g. {"Range", "bytes=100-"}, {"Content-Type", ...}
  std::string_view body;  // POST only; must outlive `send`
  // No overall deadline: a large download, which may take hours, shows its progress and ends when the
  // player stops it.
  bool open_ended = false;
};

struct Response {
  long status = 0;  // 0: no answer arrived
  Headers headers;  // of the final answer, as sent (values trimmed)
  // First header of that name, compared without case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

struct Exchange {
  Response response;
  std::string error;            // transport failure text; empty when none
  bool stopped = false;         // a callback ended the exchange
  std::uint64_t body_bytes = 0; // body bytes handed to `on_body`
  bool timed_out = false;       // the failure was a time-out (connect, silence, too slow, overall)
  bool failed() const { return !error.empty(); }
};

struct Callbacks {
  // Once, when the answer's status line and headers are complete, before any body byte.
  // Return false to end the exchange without reading the body.
  std::function<bool(const Response&)> on_head;
  // Body bytes in arrival order (chunks of up to 64 KiB). Return false to stop the transfer.
  std::function<bool(std::string_view chunk)> on_body;
};

Exchange send(Agent& agent, const Request& request, const Callbacks& callbacks);

// `send` keeping at most `max_body` bytes of the body of any status in `body`; once that many have
// arrived the transfer stops (`stopped`) and the rest is never read.
struct Collected {
  Exchange exchange;
  std::string body;
};
Collected collect(Agent& agent, const Request& request, std::uint64_t max_body);

inline constexpr std::uint64_t news_cap = 524'288;

Result<std::string> get_capped(Agent& agent, std::string_view address, std::uint64_t cap);
Result<nlohmann::ordered_json> fetch_news(Agent& agent, const Product& product);

}  // namespace qlm::core
