#include "core/http.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/build_config.hpp"
#include "core/file_list.hpp"
#include "tests/support/held_relay.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"

namespace qlm::core {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScopedEnv;
using test::StandinServer;


struct CappedCase {
  const char* name;
  std::vector<Reply> replies;
  std::uint64_t cap;
  std::optional<std::string> body;  // the answer, or else ...
  ErrorKind kind = ErrorKind::Network;
  std::string detail;  // ... the error, "{}" standing for the address
  std::size_t requests;
};

std::string fill(std::string_view pattern, const std::string& address) {
  std::string s(pattern);
  if (auto at = s.find("{}"); at != s.npos) s.replace(at, 2, address);
  return s;
}

TEST(GetCapped, AnswersAndFailures) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  const std::string hundred(100, 'x');
  const std::vector<CappedCase> cases = {
      {"exactly the cap", {Reply::ok(hundred)}, 100, hundred, {}, {}, 1},
      {"one byte over the cap, not retried", {Reply::ok(hundred + "y")}, 100, std::nullopt, ErrorKind::Network,
       "{} is larger than it may be", 1},
      {"empty body", {Reply::ok("")}, 100, "", {}, {}, 1},
      {"404 at once", {Reply::status_only(404), Reply::ok("late")}, 100, std::nullopt, ErrorKind::NotFound, "{}", 1},
      {"301 neither followed nor retried", {Reply::status_only(301, {{"Location", "/elsewhere"}}), Reply::ok("late")},
       100, std::nullopt, ErrorKind::Network, "{} answered 301", 1},
      {"500 not retried", {Reply::status_only(500), Reply::ok("late")}, 100, std::nullopt, ErrorKind::Network,
       "{} answered 500", 1},
      {"206 without a range", {Reply{.status = 206, .body = "part"}}, 100, std::nullopt, ErrorKind::Network,
       "{} answered 206", 1},
      {"one drop then the body", {Reply::drop(5, hundred), Reply::ok(hundred)}, 100, hundred, {}, {}, 2},
      {"no answer, then the body", {Reply::refuse_connection(), Reply::ok("fine")}, 100, "fine", {}, {}, 2},
      {"four drops: the fourth failure's text",
       {Reply::drop(10, hundred), Reply::drop(20, hundred), Reply::drop(30, hundred), Reply::drop(40, hundred)}, 100,
       std::nullopt, ErrorKind::Network, "{}: transfer closed with 60 bytes remaining to read", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinServer server;
    server.script("/doc", c.replies);
    auto agent = download_agent();
    const std::string address = server.base() + "/doc";
    auto got = get_capped(*agent, address, c.cap);
    if (c.body) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, c.kind);
      EXPECT_EQ(got.error().text, fill(c.detail, address));
    }
    EXPECT_EQ(server.log().size(), c.requests);
    EXPECT_EQ(server.count("/elsewhere"), 0u);
  }
}

TEST(GetCapped, ThreeDropsThenSuccessAfterTheSleeps) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  const std::string body(1000, 'b');
  StandinServer server;
  server.script("/doc", {Reply::drop(100, body), Reply::drop(200, body), Reply::refuse_connection(), Reply::ok(body)});
  auto agent = download_agent();
  auto start = std::chrono::steady_clock::now();
  auto got = get_capped(*agent, server.base() + "/doc", 1000);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, body);
  EXPECT_GE(elapsed, 1500ms);  // 250 + 500 + 750
  auto log = server.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].sent, 100u);
  EXPECT_EQ(log[1].sent, 200u);
  EXPECT_EQ(log[3].sent, 1000u);
}

TEST(GetCapped, OversizedBodyIsNotReadToItsEnd) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  Reply big = Reply::ok(std::string(1 << 20, 'z'));
  big.bytes_per_second = 100'000;  // ten seconds to send it all
  server.script("/big", {big});
  auto agent = download_agent();
  auto got = get_capped(*agent, server.base() + "/big", 4096);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, server.base() + "/big is larger than it may be");
  server.stop();  // the log's byte count is final once the answer's handler has ended
  EXPECT_LT(server.log().at(0).sent, 1u << 20);
}

Product news_product(std::string url) {
  Product p;
  p.id = "casinos";
  p.news_url = std::move(url);
  return p;
}

TEST(FetchNews, KeepsTheDocumentOrRefusesIt) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  struct Case {
    std::string body;
    bool ok;
    std::string detail;
  };
  const std::string deep = R"({"releases":[)" + std::string(200, '[') + std::string(200, ']') + "]}";
  const std::vector<Case> cases = {
      {deep, false, "the release-note list is nested too deeply"},
      {R"({"title":"Notes","releases":[{"v":"1.2"}],"after":1})", true, {}},
      {R"([{"releases":[]}])", false, "no releases"},
      {R"({"releases":{"v":"1.2"}})", false, "no releases"},
      {R"({"other":[]})", false, "no releases"},
      {R"({"releases":[)", false, {}},
      {"\xEF\xBB\xBF" R"({"releases":[]})", false, "a byte-order mark before the document"},
  };
  StandinServer server;
  auto agent = download_agent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.script("/news.json", {Reply::json(200, c.body)});
    auto got = fetch_news(*agent, news_product(server.base() + "/news.json"));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->dump(), c.body);  // every key kept, in the site's order
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, ErrorKind::BadList);
      if (!c.detail.empty()) EXPECT_EQ(got.error().text, c.detail);
      else EXPECT_NE(got.error().text.find("parse error"), std::string::npos) << got.error().text;
    }
  }
  server.script("/gone.json", {Reply::status_only(404)});
  auto missing = fetch_news(*agent, news_product(server.base() + "/gone.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

// The launcher's own product has no release notes: with the web site and the download server both
// pointed at the stand-in, nothing may reach it.
TEST(FetchNews, LauncherProductMakesNoRequest) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  server.script("/news.json", {Reply::json(200, R"({"releases":[{"v":"9"}]})")});
  server.script("/news-client.json", {Reply::json(200, R"({"releases":[{"v":"9"}]})")});
  test::ScopedEnv site("QLM_SITE_URL", server.base());
  Product launcher = client_product();
  launcher.base = server.base();
  auto agent = download_agent();
  auto got = fetch_news(*agent, launcher);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"releases":[]})");
  EXPECT_TRUE(server.log().empty());
  EXPECT_EQ(fetch_news(*agent, make_product("client", "x", "/l.json", "x.exe"))->dump(), R"({"releases":[{"v":"9"}]})")
      << "the site address reaches the stand-in";
}

TEST(Send, PerReadTimeOut) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  Reply stalled_body = Reply::ok(std::string(1000, 's'));
  stalled_body.stall_at = 10;
  stalled_body.stall = 5s;
  Reply late_head = Reply::ok("late");
  late_head.delay = 5s;
  server.script("/stalled-body", {stalled_body});
  server.script("/late-head", {late_head});
  auto agent = make_agent({.connect_timeout = 2s, .read_timeout = 500ms});

  auto start = std::chrono::steady_clock::now();
  Exchange body = send(*agent, {.address = server.base() + "/stalled-body"}, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(body.failed());
  EXPECT_EQ(body.response.status, 200);
  EXPECT_EQ(body.body_bytes, 10u);

  Exchange head = send(*agent, {.address = server.base() + "/late-head"}, {});
  EXPECT_TRUE(head.failed());
  EXPECT_EQ(head.response.status, 0);
  EXPECT_EQ(head.error, body.error);
}

// A server that trickles its answer never lets the read time-out fire: a transfer slower than the lowest
// rate over a read time-out ends it. A slow but steady one goes on for longer than connect plus read
// time-out, up to the overall bound, which open-ended downloads do not have. Every margin is many times
// the rule it tests, so a starved machine cannot end one case by another's rule.
TEST(Send, TransfersEndOnlyBelowTheLowestRateOrPastTheOverallBound) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  const std::string list(20'000, 'l');
  Reply steady = Reply::ok(list);
  steady.bytes_per_second = 4'000;  // 5 s, forty times the lowest rate
  Reply longer = Reply::ok(std::string(40'000, 'l'));
  longer.bytes_per_second = 4'000;  // 10 s
  Reply trickle = Reply::ok(std::string(60, 't'));
  trickle.bytes_per_second = 20;  // 3 s in all, never silent for 2 s
  Reply crawl = Reply::ok(std::string(100, 'c'));
  crawl.bytes_per_second = 10;  // 10 s in all, never silent for 2 s
  server.script("/steady", {steady});
  server.script("/longer", {longer});
  server.script("/trickle", {trickle});
  server.script("/crawl", {crawl});
  const AgentOptions options{
      .connect_timeout = 2s, .read_timeout = 2s, .lowest_rate = 100, .overall_timeout = 30s};

  auto fetched = get_capped(*make_agent(options), server.base() + "/steady", file_list_cap);
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(*fetched, list);
  EXPECT_EQ(server.log().size(), 1u) << "fetched in one try";

  Exchange slow = send(*make_agent(options), {.address = server.base() + "/crawl"}, {});
  EXPECT_TRUE(slow.failed());
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.error, "slower than 100 bytes per second for 2 s");
  EXPECT_LT(slow.body_bytes, 100u);

  // Steady but far longer than the overall bound. Without a lowest rate nothing else can end it; with one,
  // the bound still names itself.
  for (std::uint32_t lowest_rate : {0u, 100u}) {
    AgentOptions bounded = options;
    bounded.lowest_rate = lowest_rate;
    bounded.overall_timeout = 3500ms;
    Exchange cut = send(*make_agent(bounded), {.address = server.base() + "/longer"}, {});
    EXPECT_TRUE(cut.failed());
    EXPECT_EQ(cut.error, "no whole answer within 3500 ms") << "lowest rate " << lowest_rate;
    EXPECT_LT(cut.body_bytes, 40'000u);
  }

  Exchange download =
      send(*make_agent(options), {.address = server.base() + "/trickle", .open_ended = true}, {});
  EXPECT_FALSE(download.failed()) << download.error;
  EXPECT_EQ(download.body_bytes, 60u);
}

// A check the player waits on gives up once a wait has run out; quick failures are still tried again.
TEST(GetCapped, ChecksStopTryingAfterATimeOut) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  Reply silent = Reply::ok("late");
  silent.delay = 1s;
  server.script("/silent", {silent});
  server.script("/refused", {Reply::refuse_connection()});
  struct Case {
    const char* path;
    bool retry_after_timeout;
    size_t tries;
  };
  const Case cases[] = {{"/silent", false, 1}, {"/silent", true, 4}, {"/refused", false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.retry_after_timeout ? " for a job" : " for a check"));
    server.clear_log();
    auto agent =
        make_agent({.connect_timeout = 1s, .read_timeout = 300ms, .retry_after_timeout = c.retry_after_timeout});
    EXPECT_FALSE(get_capped(*agent, server.base() + c.path, 100));
    EXPECT_EQ(server.log().size(), c.tries);
  }
}

TEST(Send, TimeSpentInTheBodyCallbackIsNotSilence) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  Reply drip = Reply::ok(std::string(4000, 'd'));
  drip.bytes_per_second = 8000;
  server.script("/drip", {drip});
  auto agent = make_agent({.connect_timeout = 2s, .read_timeout = 300ms});
  std::string got;
  Callbacks callbacks;
  callbacks.on_body = [&](std::string_view chunk) {
    if (got.empty()) std::this_thread::sleep_for(700ms);  // a paused job holds the connection
    got += chunk;
    return true;
  };
  Exchange ex = send(*agent, {.address = server.base() + "/drip"}, callbacks);
  EXPECT_FALSE(ex.failed()) << ex.error;
  EXPECT_EQ(got.size(), 4000u);
}

TEST(Send, RangesPostsHeadersAndStops) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  const std::string file = "0123456789abcdefghij";
  server.script("/file", {Reply::ok(file)});
  Reply ignoring = Reply::ok(file);
  ignoring.ranges = Reply::Ranges::Ignore;
  server.script("/ignoring", {ignoring});
  server.handle("/echo", [](const test::Seen& seen) {
    return Reply::json(201, seen.header("Content-Type") + "|" + seen.body);
  });
  auto agent = download_agent();

  struct RangeCase {
    const char* path;
    const char* range;
    long status;
    const char* content_range;
    std::string body;
  };
  for (const auto& c : std::vector<RangeCase>{{"/file", "bytes=15-", 206, "bytes 15-19/20", "fghij"},
                                              {"/file", "bytes=20-", 416, "bytes */20", ""},
                                              {"/ignoring", "bytes=15-", 200, nullptr, file}}) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    auto got = collect(*agent, {.address = server.base() + c.path, .headers = {{"Range", c.range}}}, 1000);
    EXPECT_FALSE(got.exchange.failed()) << got.exchange.error;
    EXPECT_EQ(got.exchange.response.status, c.status);
    const std::string* content_range = got.exchange.response.header("content-range");
    if (c.content_range) {
      ASSERT_NE(content_range, nullptr);
      EXPECT_EQ(*content_range, c.content_range);
    } else {
      EXPECT_EQ(content_range, nullptr);
    }
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(server.log().back().range, c.range);
  }

  const std::string payload = R"({"email":"a@b.c"})";
  auto posted = collect(*agent,
                        {.method = Request::Method::Post,
                         .address = server.base() + "/echo",
                         .headers = {{"Content-Type", "application/json"}},
                         .body = payload},
                        1000);
  EXPECT_EQ(posted.exchange.response.status, 201);
  EXPECT_EQ(posted.body, "application/json|" + payload);
  auto seen = server.log().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("User-Agent"), "Quillmar");
  EXPECT_EQ(seen.header("Expect"), "");

  // A GET after a POST on the same agent is a GET again.
  auto again = collect(*agent, {.address = server.base() + "/file"}, 1000);
  EXPECT_EQ(again.body, file);
  EXPECT_EQ(server.log().back().method, "GET");

  // A cap on what is kept stops the transfer, which is no failure.
  auto capped = collect(*agent, {.address = server.base() + "/file"}, 4);
  EXPECT_TRUE(capped.exchange.stopped);
  EXPECT_FALSE(capped.exchange.failed());
  EXPECT_EQ(capped.body, "0123");
}

TEST(Send, DroppedConnectionMidBodyReportsWhatArrived) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  server.script("/file", {Reply::drop(3000, std::string(10'000, 'q'))});
  auto agent = download_agent();
  std::uint64_t delivered = 0;
  Exchange ex = send(*agent, {.address = server.base() + "/file"},
                     {.on_head = {}, .on_body = [&](std::string_view chunk) {
                        delivered += chunk.size();
                        return true;
                      }});
  EXPECT_TRUE(ex.failed());
  EXPECT_EQ(ex.response.status, 200);
  EXPECT_EQ(ex.body_bytes, 3000u);
  EXPECT_EQ(delivered, 3000u);
  EXPECT_EQ(*ex.response.header("Content-Length"), "10000");
}

TEST(Send, OneAgentServesConcurrentRequests) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  std::atomic<int> in_flight{0};
  // Each answer waits until both requests are in the server at once; serialised requests never are.
  server.handle("/together", [&](const test::Seen&) {
    ++in_flight;
    for (int i = 0; i < 200 && in_flight < 2; ++i) server.nap(10ms);
    return Reply::ok(in_flight >= 2 ? "together" : "alone");
  });
  auto agent = download_agent();
  auto run = [&] { return collect(*agent, {.address = server.base() + "/together"}, 100).body; };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  EXPECT_EQ(a.get(), "together");
  EXPECT_EQ(b.get(), "together");
}

// Only the built-in roots count: the test CA (dev builds only), never a file named by the
// environment, never an unrelated CA, never a proxy from the environment.
TEST(Trust, BuiltInRootsOnly) {
  const auto keys = test::test_keys_dir();
  struct Case {
    const char* name;
    const char* cert;
    bool env;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"test CA", "server", false, build::dev},
      {"test CA named by the environment", "server", true, build::dev},
      {"unrelated CA", "other-server", false, false},
      {"unrelated CA named by the environment", "other-server", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinServer server({.cert = keys / (std::string(c.cert) + ".pem"), .key = keys / (std::string(c.cert) + ".key")});
    server.script("/doc", {Reply::ok("trusted")});
    std::optional<ScopedEnv> file, dir, bundle;
    if (c.env) {
      const std::string ca = (keys / (c.cert == std::string("server") ? "ca.pem" : "other-ca.pem")).string();
      file.emplace("SSL_CERT_FILE", ca);
      dir.emplace("SSL_CERT_DIR", keys.string());
      bundle.emplace("CURL_CA_BUNDLE", ca);
    }
    auto agent = download_agent();
    auto got = collect(*agent, {.address = server.base() + "/doc"}, 100);
    if (c.trusted) {
      EXPECT_FALSE(got.exchange.failed()) << got.exchange.error;
      EXPECT_EQ(got.body, "trusted");
    } else {
      EXPECT_TRUE(got.exchange.failed());
      EXPECT_NE(got.exchange.error.find("certificate"), std::string::npos) << got.exchange.error;
      EXPECT_TRUE(server.log().empty());
    }
  }
}

TEST(Trust, ProxyFromTheEnvironmentIsIgnored) {
  StandinServer server;
  server.script("/doc", {Reply::ok("direct")});
  ScopedEnv https("https_proxy", "http://127.0.0.1:9"), all("ALL_PROXY", "http://127.0.0.1:9");
  auto agent = download_agent();
  auto got = collect(*agent, {.address = server.base() + "/doc"}, 100);
  if constexpr (build::dev) {
    EXPECT_EQ(got.body, "direct") << got.exchange.error;
  } else {
    EXPECT_NE(got.exchange.error.find("certificate"), std::string::npos) << got.exchange.error;
  }
}

// A check's connect phase (name lookup, TCP and TLS handshakes) has room for a name server that does not
// answer before the next is asked, or a slow path: a connection held 7 s before its handshake goes on.
TEST(Checks, SlowConnectionHeldSevenSecondsIsWaitedFor) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  server.script("/latest.json", {Reply::json(200, R"({"version":"1.0.0"})")});
  test::HeldRelay relay(server.port(), 7s);
  auto agent = check_agent();
  auto got = get_capped(*agent, relay.base() + "/latest.json", 100);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, R"({"version":"1.0.0"})");
  EXPECT_EQ(relay.connections(), 1u);
}

// A host that let a check's whole connect wait run out gets a short one for a while; another host, and the
// same host once it took a connection again, have the whole wait. Each check builds its own agent.
TEST(Checks, AHostThatRanOutTheConnectWaitGetsAShortOneUntilItConnects) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  StandinServer server;
  server.script("/doc", {Reply::ok("doc")});
  test::HeldRelay relay(server.port(), 0ms), other(server.port(), 0ms);
  const AgentOptions options{.connect_timeout = 2s,
                             .read_timeout = 1s,
                             .retry_after_timeout = false,
                             .connect_timeout_when_unreachable = 500ms};
  struct Step {
    test::HeldRelay* via;
    std::chrono::milliseconds hold;
    bool fetched;
    const char* why;
  };
  const Step steps[] = {
      {&relay, 1s, true, "a handshake held within the whole wait"},
      {&relay, 1h, false, "never answered: the whole wait runs out"},
      {&relay, 1s, false, "the same hold, now past the short wait"},
      {&other, 1s, true, "another host keeps the whole wait"},
      {&relay, 0ms, true, "answered within the short wait"},
      {&relay, 1s, true, "the whole wait again once the host took a connection"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    step.via->hold(step.hold);
    const std::size_t before = step.via->connections();
    auto agent = make_agent(options);
    auto got = get_capped(*agent, step.via->base() + "/doc", 100);
    EXPECT_EQ(static_cast<bool>(got), step.fetched) << (got ? *got : got.error().text);
    EXPECT_EQ(step.via->connections(), before + 1) << "one try";
  }
}

// At start the page waits for the game list (three checks at once) and then for the game's state before
// an installed game can be played: against a server that takes connections and never answers them, both
// together must leave that within 20 s of start, and each check makes one try.
TEST(Checks, SlowBlackHoledServerCostsTheListAndTheStatusOneTryEach) {
  test::HeldRelay black_hole(0, 1h);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Result<std::string>>> list;
  for (const char* path : {"/latest.json", "/racing/latest.json", "/casinos/latest.json"})
    list.push_back(std::async(std::launch::async, [&, path] {
      auto agent = check_agent();
      return get_capped(*agent, black_hole.base() + path, 100);
    }));
  for (auto& check : list) EXPECT_FALSE(check.get());
  const auto listed = std::chrono::steady_clock::now() - start;
  auto agent = check_agent();
  EXPECT_FALSE(get_capped(*agent, black_hole.base() + "/latest.json", 100));
  const auto both = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(black_hole.connections(), 4u);
  using ms = std::chrono::milliseconds;
  EXPECT_LT(both, 18s) << "list " << std::chrono::duration_cast<ms>(listed).count() << " ms, then status "
                       << std::chrono::duration_cast<ms>(both - listed).count() << " ms";
}

}  // namespace
}  // namespace qlm::core
