/*
 * Makes HTTP requests through libcurl for the rest of the launcher. An Agent keeps a pool of
 * configured easy handles; send takes one, sets up the request and a Transfer that the header,
 * body, pre-request and progress callbacks update, runs it, turns libcurl's result into an
 * Exchange and gives the handle back. collect and get_capped wrap send with body callbacks that
 * cap what is kept, get_capped also retrying failed attempts, and fetch_news parses what
 * get_capped returns. State shared by the whole process is the certificate store and a table of
 * hosts that recently ran out a whole connect wait.
 */
#include "core/http.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/build_config.hpp"
#include "core/json_depth.hpp"

namespace qlm::core {
namespace {

using Clock = std::chrono::steady_clock;

// Deleters so that a handle or a header list is freed on every way out, a rethrown exception
// included.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The built-in roots, parsed once per process: parsing the bundle for every connection costs tens of
// milliseconds, handing a shared store to each new TLS context almost nothing. Never freed.
X509_STORE* trusted_store() {
  // Entries of the bundle that carry no certificate are skipped; if nothing can be read the store
  // stays empty.
  static X509_STORE* const store = [] {
    X509_STORE* s = X509_STORE_new();
    std::string_view pem = build::trusted_roots_pem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr)) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509) X509_STORE_add_cert(s, info->x509);
      }
      sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
    return s;
  }();
  return store;
}

// Replaces whatever store libcurl prepared, so no file or environment variable can add a root.
CURLcode use_trusted_store(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = trusted_store();
  // SSL_CTX_set_cert_store takes over one reference and frees it with the context, so a reference
  // is added to keep the shared store alive.
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// Builds the store together with libcurl's global setup, so the first TLS connection does not pay
// for parsing it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    trusted_store();
  });
}

// Leading spaces and tabs go; at the end CR and LF go too, since libcurl hands over header lines
// with their line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  const Callbacks* callbacks = nullptr;
  std::chrono::milliseconds read_timeout{};
  Response response;
  // Set at the blank line after a status of 200 or more, so the headers of an interim 1xx answer
  // are never handed on.
  bool head_done = false;
  // Set by on_prereq; before it the silence belongs to the connect phase and the read time-out
  // does not apply.
  bool connected = false;
  bool stopped = false;
  bool timed_out = false;
  std::uint64_t body_bytes = 0;
  // An exception from a caller's callback, held until curl_easy_perform returns and then rethrown
  // by send.
  std::exception_ptr thrown;
  Clock::time_point last_activity = Clock::now();
  // Byte counts seen by the last progress call; a change in either counts as activity.
  curl_off_t last_down = 0, last_up = 0;
};

// Runs a caller's callback; false (and why) when the transfer must end. Exceptions never cross libcurl.
template <class Fn, class... Args>
bool keep_going(Transfer& t, const Fn& fn, Args&&... args) {
  // A callback returning false marks the transfer stopped by the caller; one that throws leaves
  // stopped false and keeps the exception. Either way the libcurl callback then returns a value
  // that aborts the transfer.
  try {
    if (fn(std::forward<Args>(args)...)) return true;
    t.stopped = true;
  } catch (...) {
    t.thrown = std::current_exception();
  }
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = Clock::now();
  std::string_view line(data, n);
  // Each status line starts a fresh response. For "HTTP/1.1 200 OK" the digits after the first
  // space give 200; a line without a space leaves the status at 0.
  if (line.starts_with("HTTP/")) {  // a new status line: an interim 1xx answer may come first
    t.response = {};
    t.head_done = false;
    auto sp = line.find(' ');
    long status = 0;
    for (size_t i = sp == line.npos ? line.size() : sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      status = status * 10 + (line[i] - '0');
    t.response.status = status;
    return n;
  }
  // Only the first header block with a status of 200 or more reaches on_head; activity is renewed
  // after it so that time spent in the callback is not taken for silence.
  if (trim(line).empty()) {
    if (t.response.status >= 200 && !t.head_done) {
      t.head_done = true;
      if (t.callbacks->on_head) {
        // Returning 0 instead of n makes libcurl abort the transfer.
        if (!keep_going(t, t.callbacks->on_head, std::as_const(t.response))) return 0;
        t.last_activity = Clock::now();
      }
    }
    return n;
  }
  // Lines without a colon are skipped; names and values are trimmed and kept in arrival order,
  // repeated names included.
  if (auto colon = line.find(':'); colon != line.npos)
    t.response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Counts every byte received, including bytes a caller's callback throws away.
  t.body_bytes += n;
  if (t.callbacks->on_body && !keep_going(t, t.callbacks->on_body, std::string_view(data, n))) return 0;
  // Time spent in the callback (a pause, a rate-limit wait) is not the server's silence.
  t.last_activity = Clock::now();
  return n;
}

int on_prereq(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  // libcurl calls this once a connection is made and just before the request goes out, which is
  // what separates connect time from read time.
  t.connected = true;
  t.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The per-read time-out: libcurl's own speed limits average over a window and notice silence late.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  auto now = Clock::now();
  // Any change in the byte counts is progress. Example: with a 5000 ms read time-out, a connected
  // transfer whose counts last changed 5001 ms ago is aborted and marked timed_out.
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_activity = now;
    return 0;
  }
  if (t.connected && now - t.last_activity > t.read_timeout) {
    t.timed_out = true;
    return 1;
  }
  return 0;
}

// Hosts ("scheme://host:port") whose connect phase ran out a whole connect time-out, and when. Shared by
// every agent of the process: each check builds an agent of its own. Never freed.
struct Unreachable {
  std::mutex mutex;
  // Keyed by origin(); the transparent comparator lets a string_view be looked up without building
  // a string.
  std::map<std::string, Clock::time_point, std::less<>> since;
};
Unreachable& unreachable() {
  // Allocated once and never deleted, so no thread can find it destroyed while the process ends.
  static Unreachable* const hosts = new Unreachable;
  return *hosts;
}
constexpr auto remembered_unreachable = std::chrono::minutes(1);

std::string_view origin(std::string_view address) {
  const auto scheme = address.find("://");
  return address.substr(0, address.find_first_of("/?#", scheme == address.npos ? 0 : scheme + 3));
}

std::chrono::milliseconds connect_timeout_for(const AgentOptions& options, std::string_view address) {
  // A zero or negative short wait turns the memory off. Example: with 10 s and 5 s, a host
  // remembered less than a minute ago gets 5 s; the min keeps a short wait from ever exceeding the
  // normal one.
  if (options.connect_timeout_when_unreachable.count() <= 0) return options.connect_timeout;
  auto& hosts = unreachable();
  std::lock_guard lock(hosts.mutex);
  auto it = hosts.since.find(origin(address));
  if (it == hosts.since.end() || Clock::now() - it->second >= remembered_unreachable)
    return options.connect_timeout;
  return std::min(options.connect_timeout, options.connect_timeout_when_unreachable);
}

// A host that let the whole wait run out is remembered; one that took a connection is forgotten. A short
// wait running out does not renew the memory, so the whole wait comes back after a minute.
void note_connect(const AgentOptions& options, std::string_view address, bool connected,
                  bool ran_out_in_full) {
  // Nothing is recorded when the memory is off, or when a connect failed without running out the
  // whole wait.
  if (options.connect_timeout_when_unreachable.count() <= 0 || (!connected && !ran_out_in_full)) return;
  auto& hosts = unreachable();
  std::lock_guard lock(hosts.mutex);
  if (connected) {
    if (auto it = hosts.since.find(origin(address)); it != hosts.since.end()) hosts.since.erase(it);
  } else {
    hosts.since.insert_or_assign(std::string(origin(address)), Clock::now());
  }
}

// The error buffer lives beside its handle because libcurl writes into it through the pointer set
// in open().
struct Handle {
  CurlPtr curl;
  char error[CURL_ERROR_SIZE] = {};
};

}  // namespace

struct Agent::Impl {
  AgentOptions options;
  std::mutex mutex;
  std::vector<std::unique_ptr<Handle>> idle;

  // Idle handles are reused last in, first out; when none is idle a new one is opened outside the
  // lock.
  std::unique_ptr<Handle> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return open();
  }
  // Handles come back here and are kept, so the pool grows to the largest number of sends that ran
  // at once.
  void give_back(std::unique_ptr<Handle> h) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(h));
  }

  // Settings that hold for every request; per-request ones are set in send, which must set or undo
  // any option it uses because handles are reused. Redirects are not followed, so a 3xx is the
  // final answer, proxies are turned off, and CAINFO and CAPATH are cleared so that only the store
  // from use_trusted_store verifies peers.
  static std::unique_ptr<Handle> open() {
    auto h = std::make_unique<Handle>();
    h->curl.reset(curl_easy_init());
    if (!h->curl) throw std::bad_alloc();
    CURL* c = h->curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h->error);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillmar");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // No signals, since handles are used from several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, use_trusted_store);
    // Body chunks reach on_write in pieces of at most 64 KiB.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65'536L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    // Progress reporting must be on for on_progress, and with it the read time-out, to run at all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    return h;
  }
};

Agent::Agent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Agent::~Agent() = default;

std::unique_ptr<Agent> make_agent(const AgentOptions& options) {
  global_init();
  auto impl = std::make_unique<Agent::Impl>();
  impl->options = options;
  return std::make_unique<Agent>(std::move(impl));
}

std::unique_ptr<Agent> download_agent() { return make_agent(AgentOptions{}); }

// Checks give up sooner than downloads, do not retry after a time-out in get_capped, and wait only
// 5 s to connect to a host remembered as unreachable.
std::unique_ptr<Agent> check_agent() {
  return make_agent({.connect_timeout = std::chrono::seconds(10),
                     .read_timeout = std::chrono::seconds(5),
                     .retry_after_timeout = false,
                     .connect_timeout_when_unreachable = std::chrono::seconds(5)});
}

// Matches names without regard to case and returns the first in arrival order; nullptr when there
// is none.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
  return nullptr;
}

Exchange send(Agent& agent, const Request& request, const Callbacks& callbacks) {
  Agent::Impl& impl = agent.impl();
  auto handle = impl.take();
  CURL* c = handle->curl.get();
  // A pooled handle may still hold the message of its last failure; clearing it lets this send
  // fall back to curl_easy_strerror when libcurl writes nothing.
  handle->error[0] = '\0';

  Transfer t;
  t.callbacks = &callbacks;
  t.read_timeout = impl.options.read_timeout;

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.headers)
    // "Name;" is libcurl's way of sending an empty value; "Name:" would remove the header.
    raw = curl_slist_append(raw, (name + (value.empty() ? ";" : ": " + value)).c_str());
  // An empty Expect header keeps libcurl from waiting for a 100 Continue before sending a POST
  // body.
  if (request.method == Request::Method::Post) raw = curl_slist_append(raw, "Expect:");
  SlistPtr header_list(raw);

  curl_easy_setopt(c, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == Request::Method::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so request.body must outlive curl_easy_perform; an empty
    // body still gets a valid pointer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    // Setting HTTPGET also undoes a POST left on the reused handle.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const AgentOptions& options = impl.options;
  const auto connect_timeout = connect_timeout_for(options, request.address);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  const auto overall = options.overall_timeout;
  // open_ended turns off both the overall bound and the lowest rate, leaving only the connect wait
  // and the read time-out.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.open_ended ? 0L : static_cast<long>(overall.count()));
  // The rate is averaged over the read time-out, in whole seconds as libcurl counts them.
  const long slow_window = static_cast<long>(
      std::max<std::chrono::seconds::rep>(1, std::chrono::ceil<std::chrono::seconds>(options.read_timeout).count()));
  // Example: a 2500 ms read time-out gives a 3 s window and 0 ms gives 1 s; staying below
  // lowest_rate bytes per second for that long ends the transfer with CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.open_ended ? 0L : static_cast<long>(options.lowest_rate));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.open_ended ? 0L : slow_window);
  // Read only to tell an overall time-out from a low-speed one.
  const auto began = Clock::now();
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode code = curl_easy_perform(c);
  // header_list is freed when send returns, so the reused handle must not keep pointing at it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // ran_out means the connect phase ended in a time-out. It is recorded only when the normal
  // connect wait was in force; a connection made clears the host's entry.
  const bool ran_out = code == CURLE_OPERATION_TIMEDOUT && !t.connected;
  note_connect(options, request.address, t.connected, ran_out && connect_timeout == options.connect_timeout);

  Exchange ex;
  ex.body_bytes = t.body_bytes;
  // Headers that never finished are dropped, leaving ex.response at its default.
  if (t.head_done) ex.response = std::move(t.response);
  if (t.thrown) {
    // The handle goes back to the pool before the caller's exception propagates.
    impl.give_back(std::move(handle));
    std::rethrow_exception(t.thrown);
  }
  // Causes are checked in order: a stop by the caller, the read time-out, a libcurl time-out after
  // connecting, any other libcurl failure, then a finished transfer that never got a final head.
  if (t.stopped) {
    ex.stopped = true;
  } else if (t.timed_out) {
    ex.error = "nothing received for " + std::to_string(t.read_timeout.count()) + " ms";
  } else if (code == CURLE_OPERATION_TIMEDOUT && !request.open_ended && t.connected) {
    // libcurl counts whole milliseconds and can round the time spent up by one, so its bound may end a
    // transfer a moment before ours says it is due; without a lowest rate nothing else ends one here.
    const bool bounded = overall.count() > 0;
    // Example: overall 30000 ms and a nonzero lowest rate; ending after 29995 ms counts as the
    // overall bound since 29995 is at least 29990, ending after 12000 ms as the low-speed limit.
    if (bounded && (options.lowest_rate == 0 || Clock::now() - began >= overall - std::chrono::milliseconds(10)))
      ex.error = "no whole answer within " + std::to_string(overall.count()) + " ms";
    else
      ex.error = "slower than " + std::to_string(options.lowest_rate) + " bytes per second for " +
                 std::to_string(slow_window) + " s";
  } else if (code != CURLE_OK) {
    // The handle's buffer is more specific; curl_easy_strerror covers failures that left it empty.
    ex.error = handle->error[0] ? handle->error : curl_easy_strerror(code);
  } else if (!t.head_done) {
    ex.error = "no answer";
  }
  // Covers both the read time-out and every libcurl time-out, the connect wait included.
  ex.timed_out = t.timed_out || code == CURLE_OPERATION_TIMEDOUT;
  impl.give_back(std::move(handle));
  return ex;
}

// Keeps at most max_body bytes: the chunk that reaches the cap is cut and the transfer stopped, so
// ex.stopped marks a body that may be longer than what was kept. A max_body of 0 stops at the
// first chunk.
Collected collect(Agent& agent, const Request& request, std::uint64_t max_body) {
  Collected out;
  Callbacks callbacks;
  callbacks.on_body = [&](std::string_view chunk) {
    std::uint64_t room = max_body - out.body.size();
    out.body.append(chunk.substr(0, static_cast<size_t>(std::min<std::uint64_t>(room, chunk.size()))));
    return out.body.size() < max_body;
  };
  out.exchange = send(agent, request, callbacks);
  return out;
}

Result<std::string> get_capped(Agent& agent, std::string_view address, std::uint64_t cap) {
  std::string last_failure;
  Request request{.address = std::string(address)};
  // Up to four attempts, waiting 250, 500 and then 750 ms before the second, third and fourth.
  for (int tries = 0; tries < 4; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250) * tries);
    std::string body;
    bool too_large = false;
    Callbacks callbacks;
    // An answer other than 200 is final, so its body is never read.
    callbacks.on_head = [](const Response& r) { return r.status == 200; };
    callbacks.on_body = [&](std::string_view chunk) {
      // One byte beyond the cap is kept to tell a body of exactly cap bytes from a larger one:
      // with cap 10, an eleventh byte sets too_large and stops the transfer.
      std::uint64_t room = cap + 1 - body.size();
      body.append(chunk.substr(0, static_cast<size_t>(std::min<std::uint64_t>(room, chunk.size()))));
      too_large = body.size() > cap;
      return !too_large;
    };
    Exchange ex = send(agent, request, callbacks);
    // A body over the cap ends the tries at once; it is not retried.
    if (too_large) return fail(CoreError::network(std::string(address) + " is larger than it may be"));
    if (ex.failed()) {
      last_failure = ex.error;
      // Only failed exchanges are retried; a time-out ends the tries early when the agent's
      // options forbid retrying after one, and its message becomes the reported failure.
      if (ex.timed_out && !agent.impl().options.retry_after_timeout) break;
      continue;
    }
    // Any exchange that got this far ends the loop; 404 gets its own kind of error, apart from
    // other statuses.
    if (ex.response.status == 404) return fail(CoreError::not_found(std::string(address)));
    if (ex.response.status != 200)
      return fail(CoreError::network(std::string(address) + " answered " + std::to_string(ex.response.status)));
    return body;
  }
  return fail(CoreError::network(std::string(address) + ": " + last_failure));
}

Result<nlohmann::ordered_json> fetch_news(Agent& agent, const Product& product) {
  // A product without a news address gets an empty release list rather than an error.
  if (product.news_url.empty()) return nlohmann::ordered_json{{"releases", nlohmann::ordered_json::array()}};
  auto body = get_capped(agent, product.news_url, news_cap);
  if (!body) return fail(std::move(body).error());
  // The document goes to the page whole, and writing it out recurses once per level.
  if (!json_nesting_within(*body)) return fail(CoreError::bad_list("the release-note list is nested too deeply"));
  // A leading byte-order mark is refused before parsing.
  if (starts_with_byte_order_mark(*body)) return fail(CoreError::bad_list("a byte-order mark before the document"));
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(*body);
  } catch (const nlohmann::json::exception& e) {
    return fail(CoreError::bad_list(e.what()));
  }
  // Only the top level is checked, an object whose releases member is an array; the entries
  // themselves pass through as they are.
  if (!value.is_object() || !value.contains("releases") || !value["releases"].is_array())
    return fail(CoreError::bad_list("no releases"));
  return value;
}

}  // namespace qlm::core
