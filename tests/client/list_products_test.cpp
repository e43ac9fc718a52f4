#include "client/commands/list_products.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base64.hpp"
#include "core/game_folder.hpp"
#include "tests/client/game_world.hpp"

namespace qlm::test {
namespace {

using core::ReleaseCheck;

// The claims JSON is base64-encoded and followed by a fixed trailing segment.
std::string make_pass(const std::string& claims) { return core::base64_encode(claims) + ".c2ln"; }

class ListProducts : public GameWorld {
 protected:
  // The fixture points the app's settings_dir here, so this is where saved settings land.
  fs::path settings_file() const { return settings_dir / "settings.json"; }
  // Reads a copy under the settings mutex. A missing key yields null.
  Json released_cache() {
    std::lock_guard l(app->settings.mutex);
    return app->settings.value["released"];
  }
  // Only the pass, the second field, varies between the sign-ins below.
  void sign_in(const std::string& pass) { app->session.value = core::Session{"pat", pass, "refresh", nullptr}; }
};

TEST_F(ListProducts, AgainstTheServer) {
  publish("quillmar", "1.0.0", {{"Quillmar.exe", "MZ"}});
  // A 503 leaves casinos unknown, so its empty cache counts as released. Without a session it
  // stays hidden.
  server.script("/casinos/latest.json", {Reply::status_only(503)});  // unknown: the cache decides
  CommandAnswer a = host.call("list_products");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json::parse(R"([
    {"id": "quillmar", "name": "Quillmar", "released": true, "shown": true, "appeal": false},
    {"id": "racing", "name": "Quillmar Racing", "released": false, "shown": true, "appeal": false},
    {"id": "casinos", "name": "Quillmar Casinos", "released": true, "shown": false, "appeal": false}])"));
  const Json saved = Json::parse(read_file(settings_file()));
  // Only the definite answers were saved; casinos' unknown one is absent.
  EXPECT_EQ(saved["released"], (Json{{"quillmar", true}, {"racing", false}}));
}

// The page shows no game until the list answers, and no dock until the status does: a server that takes
// the connection and never answers costs each check one short wait, not four long ones.
TEST_F(ListProducts, ASilentServerCostsEachCheckOneTry) {
  // Every path gets "{}" only after 20 s, so each check ends on its own wait rather than on an
  // answer.
  Reply silent = Reply::ok("{}");
  silent.delay = std::chrono::seconds(20);
  server.fallback([silent](const Seen&) { return silent; });
  server.clear_log();
  const std::vector<std::string> ids = {"quillmar", "racing", "casinos"};
  const auto asked = [&](const std::string& id) {
    // Quillmar's pointer lives at "/latest", the other games' at "/<id>/latest".
    const std::string pointer = id == "quillmar" ? "/latest" : "/" + id + "/latest";
    const auto log = server.log();
    return std::count_if(log.begin(), log.end(), [&](const Seen& seen) { return seen.path.starts_with(pointer); });
  };

  CommandAnswer list = host.call("list_products");
  ASSERT_TRUE(list.ok) << list.value;
  EXPECT_EQ(list.value[0]["released"], true) << "offline with an empty cache";
  // Exactly one request per game, so no retry adds more waits.
  for (const auto& id : ids) EXPECT_EQ(asked(id), 1) << id;

  CommandAnswer status = host.call("status", {{"productId", "quillmar"}});
  EXPECT_FALSE(status.ok);
  // Status asks quillmar's pointer again and fails against the silent server.
  EXPECT_EQ(asked("quillmar"), 2);
}

TEST_F(ListProducts, OfflineTheCacheAndTheInstallRecordDecide) {
  struct Case {
    Json cached;  // the `released` entry of `racing`
    std::string record;  // whose install record is in racing's folder, if any
    bool released;
  };
  // Only a cached false with no racing record hides racing. A missing or non-boolean entry, or
  // racing's own record, counts as released.
  const Case cases[] = {
      {nullptr, "", true},     {true, "", true}, {false, "", false},
      {false, "racing", true}, {"no", "", true}, {0, "", true},
      // Another game's record (a folder shared by mistake) does not make racing installed.
      {false, "quillmar", false},
  };
  for (const auto& c : cases) {
    app->settings.value["released"] = Json::object();
    if (!c.cached.is_null()) app->settings.value["released"]["racing"] = c.cached;
    // Removed each round so no earlier case's record carries over.
    fs::remove_all(folder("racing"));
    if (!c.record.empty()) {
      ASSERT_TRUE(core::write_install_record(folder("racing"), c.record, core::FileList{"1.0.0", {{"QuillmarRacing.exe", std::string(64, 'a'), 1, 1}}}));
    }
    // Always Unknown, so the offline rules alone decide.
    auto answer = client::list_products_with(*app, [](const core::Product&) { return ReleaseCheck::Unknown; });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)[1]["released"], c.released) << c.cached << " record of " << c.record;
    EXPECT_EQ((*answer)[0]["released"], true);
    EXPECT_EQ(released_cache().value("racing", Json()), c.cached) << "an unknown answer leaves the cache alone";
  }
}

TEST_F(ListProducts, DefiniteAnswersAreCached) {
  // Not an object; definite answers replace it with one entry per game and save it.
  app->settings.value["released"] = "hand-edited";
  auto answer = client::list_products_with(*app, [](const core::Product& p) {
    return p.id == "racing" ? ReleaseCheck::NotReleased : ReleaseCheck::Released;
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(released_cache(), (Json{{"quillmar", true}, {"racing", false}, {"casinos", true}}));
  EXPECT_EQ(Json::parse(read_file(settings_file()))["released"], released_cache());
}

TEST_F(ListProducts, AFaultInACheckRejectsWithoutSaving) {
  // Products are checked in list order: quillmar is answered before racing throws, and casinos is
  // never reached.
  auto answer = client::list_products_with(*app, [](const core::Product& p) -> ReleaseCheck {
    if (p.id == "racing") throw std::runtime_error("boom");
    return ReleaseCheck::NotReleased;
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (Json{{"message", "Couldn't check the games."}, {"signed_out", false}}));
  EXPECT_EQ(released_cache(), (Json{{"quillmar", false}})) << "the first product's answer stays in memory";
  // The rejection comes before anything is written to disk.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(ListProducts, TheCasinoFollowsThePass) {
  struct Case {
    std::optional<std::string> pass;
    bool shown, appeal;
  };
  // No session and an unreadable pass both hide casinos. Only differing "d" and "g" give an
  // appeal.
  const Case cases[] = {
      {std::nullopt, false, false},
      {make_pass(R"({"d": "US-CA", "g": "US-CA"})"), true, false},
      {make_pass(R"({"d": "US-CA", "g": "US-WA"})"), true, true},  // closed here, a location check may open it
      {make_pass(R"({"d": "AU", "g": "US-CA"})"), false, false},
      {"not a pass", false, false},
  };
  for (const auto& c : cases) {
    if (c.pass)
      sign_in(*c.pass);
    else
      app->session.value.reset();
    auto answer = client::list_products_with(*app, [](const core::Product&) { return ReleaseCheck::Released; });
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 3u);
    EXPECT_EQ((*answer)[2]["id"], "casinos");
    EXPECT_EQ((*answer)[2]["shown"], c.shown) << c.pass.value_or("signed out");
    EXPECT_EQ((*answer)[2]["appeal"], c.appeal) << c.pass.value_or("signed out");
    // Quillmar is shown whatever the pass.
    EXPECT_EQ((*answer)[0]["shown"], true);
  }
}

}  // namespace
}  // namespace qlm::test
