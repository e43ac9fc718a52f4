#include <gtest/gtest.h>

#include <atomic>

#include "core/error.hpp"
#include "tests/client/client_fixture.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/standin_trust.hpp"

namespace qlm::test {
namespace {

using shell::Json;

class News : public ClientFixture {
 protected:
  StandinServer server;
  ScopedEnv site{"QLM_SITE_URL", server.base()};
};

TEST_F(News, TheDocumentReachesThePageUnchanged) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  const std::string doc =
      R"({"title": "Racing", "releases": [{"version": "2.0", "summary": "Faster", "extra": [1]}], "z": null})";
  server.script("/news-racing.json", {Reply::json(200, doc)});
  // Comparing dumped strings, not Json values, makes the test fail if any key is reordered or an
  // unknown key such as "extra" or "z" is dropped.
  EXPECT_EQ(ok("news", {{"productId", "racing"}}).dump(), Json::parse(doc).dump()) << "keys in their order";
}

TEST_F(News, RefusalsCarryTheCoresTexts) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  // "releases" is an object rather than a list, which the core refuses as a bad list.
  server.script("/news.json", {Reply::json(200, R"({"releases": {"version": "1.0"}})")});
  EXPECT_EQ(refused("news", {{"productId", "quillmar"}}),
            client::error_from_core(core::CoreError::bad_list("")));
  // A 404 counts as a network failure, not as an empty news list.
  server.script("/news-casinos.json", {Reply::status_only(404)});
  EXPECT_EQ(refused("news", {{"productId", "casinos"}}),
            client::error_from_core(core::CoreError::network("")));
}

TEST_F(News, TwoGamesAreFetchedSideBySide) {
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  // The main game's answer waits until the racing game's request has arrived: one at a time, it never would.
  std::atomic<bool> saw_other{false};
  server.handle("/news.json", [&](const Seen&) {
    // Polls every 50 ms up to 200 times (about 10 seconds) for the racing request to arrive before
    // answering.
    for (int i = 0; i < 200 && server.count("/news-racing.json") == 0; ++i)
      server.nap(std::chrono::milliseconds(50));
    saw_other = server.count("/news-racing.json") > 0;
    return Reply::json(200, R"({"releases": [], "game": "quillmar"})");
  });
  server.script("/news-racing.json", {Reply::json(200, R"({"releases": [], "game": "racing"})")});
  auto quillmar = start_command(host, "news", {{"productId", "quillmar"}});
  auto racing = start_command(host, "news", {{"productId", "racing"}});
  host.wait_idle();
  EXPECT_TRUE(saw_other);
  for (const auto& [answer, game] : {std::pair{quillmar, "quillmar"}, std::pair{racing, "racing"}}) {
    // Both answers must already be there once the host is idle, so no extra wait is given.
    const CommandAnswer a = answer_within(answer, std::chrono::milliseconds(0));
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, (Json{{"releases", Json::array()}, {"game", game}}));
  }
}

}  // namespace
}  // namespace qlm::test
