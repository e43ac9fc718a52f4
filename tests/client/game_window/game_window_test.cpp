// The launcher in a real window against the stand-in download server: an install with live progress,
// paused and resumed; play starting a program that records how it was started; uninstall; and the
// launcher updating its own installed copy.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_list.hpp"
#include "core/product.hpp"
#include "tests/client/game_program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/game_fixture.hpp"
#include "tests/support/standin_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/window/harness.hpp"
#include "tools/release/publish.hpp"

namespace qlm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct World {
  StandinServer server;
  fs::path root, log, games;
  std::unique_ptr<WindowHarness> harness;
};
World* world = nullptr;

// The server and the addresses come first: the harness's programs inherit this process's environment.
class WorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World();
    char tmpl[] = "/tmp/qlm-gamewin-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    world->root = fs::path(tmpl) / "root";
    world->log = fs::path(tmpl) / "log";
    world->games = fs::path(tmpl) / "games";
    fs::create_directories(world->log);
    world->server.serve_folder(world->root);
    ::setenv("QLM_DOWNLOAD_BASE", world->server.base().c_str(), 1);
    ::setenv("QLM_SIGNING_KEY_FILE", (test_keys_dir() / "signing-3072.pub.pem").c_str(), 1);
    ::setenv("QLM_TEST_GAME_LOG", world->log.c_str(), 1);
    world->harness = std::make_unique<WindowHarness>();
  }
  void TearDown() override {
    stop_games_in(world->games);
    std::error_code ec;
    fs::remove_all(world->root.parent_path(), ec);
    world->harness.reset();
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

void publish(const std::string& product, const std::string& version, const std::map<std::string, std::string>& files) {
  TempDir from;
  for (const auto& [name, bytes] : files) write_file(from / name, bytes);
  auto published = release_tool::publish({test_keys_dir() / "signing-3072.key", product, version, from.path(),
                                          world->root, 3, world->server.base(), ""});
  ASSERT_TRUE(published) << published.error();
}

// The program under automation, its page loaded, with every event it gets kept in `window.__seen`.
std::unique_ptr<Session> start(const std::string& program) {
  auto s = world->harness->open(program);
  s->execute_async(R"JS(
    const done = arguments[0];
    (function wait() {
      if (!window.__QLM__ || document.readyState !== 'complete') return setTimeout(wait, 10);
      window.__seen = [];
      Promise.all(['progress', 'client_update'].map((name) =>
        window.__QLM__.event.listen(name, (e) => window.__seen.push({ name, payload: e.payload, at: performance.now() }))))
        .then(() => done(0));
    })();
  )JS");
  return s;
}

// Starts a command and leaves its answer in `window.__answers[key]` when it comes.
void begin(const Session& s, const std::string& key, const std::string& command, const json& args) {
  s.execute(R"JS(
    const [key, command, args] = arguments;
    window.__answers = window.__answers || {};
    window.__QLM__.core.invoke(command, args).then((value) => { window.__answers[key] = { ok: true, value }; },
                                                   (error) => { window.__answers[key] = { ok: false, error }; });
  )JS",
            json::array({key, command, args}));
}

json answer_of(const Session& s, const std::string& key) {
  return s.execute("return (window.__answers || {})[arguments[0]] || null;", json::array({key}));
}

json seen(const Session& s) { return s.execute("return window.__seen;"); }

int count_stage(const json& events, const std::string& stage) {
  int n = 0;
  for (const auto& e : events) n += e["payload"].value("stage", "") == stage;
  return n;
}

TEST(GameWindow, InstallPauseResumePlayAndUninstall) {
  const std::map<std::string, std::string> files = {{"Quillmar.exe", game_script},
                                                    {"big.dat", random_bytes(1'500'000, 11)}};
  publish("quillmar", "1.0.0", files);
  const std::string big = "/files/" + core::sha256_hex(files.at("big.dat")) + ".zst";
  Reply slow = Reply::ok(read_file(world->root / big.substr(1)));
  slow.bytes_per_second = 1'000'000;
  world->server.script(big, {slow});

  auto s = start(QLM_CLIENT_PROGRAM);
  const fs::path folder = world->games / "quillmar";
  ASSERT_EQ(invoke(*s, "set_folder", {{"productId", "quillmar"}, {"dir", folder.string()}})["ok"], true);
  EXPECT_EQ(invoke(*s, "status", {{"productId", "quillmar"}})["value"]["state"], "install");

  begin(*s, "job", "run_job", {{"productId", "quillmar"}, {"mode", "install"}});
  ASSERT_TRUE(eventually([&] { return count_stage(seen(*s), "downloading") >= 2; })) << seen(*s);
  ASSERT_EQ(invoke(*s, "job_control", {{"action", "pause"}})["ok"], true);
  // Paused: the reports stop and the job does not end.
  int before = -1;
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(300ms);
    const int now = count_stage(seen(*s), "downloading");
    return std::exchange(before, now) == now;
  }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(answer_of(*s, "job").is_null());
  ASSERT_EQ(invoke(*s, "job_control", {{"action", "resume"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !answer_of(*s, "job").is_null(); }));
  const json job = answer_of(*s, "job");
  ASSERT_EQ(job["ok"], true) << job;
  EXPECT_EQ(job["value"]["replaced"], 2);
  EXPECT_GT(count_stage(seen(*s), "downloading"), before) << "reports came again after the resume";
  EXPECT_EQ(seen(*s).back()["payload"], (json{{"stage", "done"}}));
  EXPECT_EQ(folder_files(folder), files);

  const json play = invoke(*s, "play", {{"productId", "quillmar"}});
  ASSERT_EQ(play["ok"], true) << play;
  ASSERT_TRUE(eventually([&] { return game_starts(world->log).size() == 1; }));
  const auto started = game_starts(world->log)[0];
  EXPECT_EQ(started.cwd, fs::canonical(folder).string());
  EXPECT_TRUE(started.args.empty());
  EXPECT_EQ(invoke(*s, "game_running", {{"productId", "quillmar"}})["value"], true);
  EXPECT_EQ(invoke(*s, "uninstall", {{"productId", "quillmar"}})["error"]["message"], "Close the game first.");

  stop_game(started);
  ASSERT_TRUE(eventually([&] { return invoke(*s, "game_running", {{"productId", "quillmar"}})["value"] == false; }));
  const json removed = invoke(*s, "uninstall", {{"productId", "quillmar"}});
  ASSERT_EQ(removed["ok"], true) << removed;
  EXPECT_EQ(removed["value"], (json{{"removed", 2}, {"left", json::array()}}));
  EXPECT_TRUE(folder_files(folder).empty());
  fs::remove(world->log / (std::to_string(started.pid) + ".start"));
}

// The launcher run from an installed copy (an uninstaller beside it) updates that copy to a newer
// release of itself, tells the page, and the updated copy starts.
TEST(GameWindow, TheInstalledLauncherUpdatesItself) {
  const fs::path launcher = world->games / "launcher";
  const std::string program = read_file(QLM_CLIENT_PROGRAM);
  write_file(launcher / "QuillmarClient.exe", program);
  write_file(launcher / "uninstall.exe", "MZ uninstaller");
  write_file(launcher / "resources.dat", "1.4.6 resources");
  fs::permissions(launcher / "QuillmarClient.exe", fs::perms::owner_all);
  const std::map<std::string, std::string> next = {
      {"QuillmarClient.exe", program}, {"uninstall.exe", "MZ uninstaller"}, {"resources.dat", "1.5.0 resources"}};
  publish("client", "1.5.0", next);

  // A game started by the launcher keeps it from being idle, so the page asks before it restarts.
  const fs::path racing = world->games / "racing-for-update";
  write_file(racing / "QuillmarRacing.exe", game_script);
  make_executable(racing / "QuillmarRacing.exe");
  const auto games_before = game_starts(world->log).size();
  // The update starts a few seconds after the launcher does, whatever its page is doing: its release is
  // served once the page listens (and, the first time, once a game keeps the launcher busy), or its news
  // would reach no listener, or find the launcher idle and restart it.
  std::atomic<bool> serve_update{false};
  const std::string pointer = core::client_product().pointer_path;
  world->server.handle(pointer, [&, body = read_file(world->root / pointer.substr(1))](const Seen&) {
    for (int i = 0; i < 1200 && !serve_update; ++i) world->server.nap(50ms);
    return Reply::ok(body);
  });
  {
    auto s = start((launcher / "QuillmarClient.exe").string());
    ASSERT_EQ(invoke(*s, "set_folder", {{"productId", "racing"}, {"dir", racing.string()}})["ok"], true);
    ASSERT_EQ(invoke(*s, "play", {{"productId", "racing"}})["ok"], true);
    ASSERT_TRUE(eventually([&] { return game_starts(world->log).size() > games_before; }));
    serve_update = true;
    ASSERT_TRUE(eventually([&] { return count_stage(seen(*s), "ready") == 1; }, 60s)) << seen(*s);
    json updates = json::array();
    for (const auto& e : seen(*s))
      if (e["name"] == "client_update") updates.push_back(e["payload"]);
    EXPECT_EQ(updates, json::parse(R"([{"stage": "downloading", "version": "1.5.0"},
                                       {"stage": "ready", "version": "1.5.0", "idle": false}])"));
    EXPECT_EQ(invoke(*s, "client_info")["value"]["updated"], "1.5.0");
    EXPECT_EQ(folder_files(launcher), next);
  }
  for (const auto& g : game_starts(world->log)) stop_game(g);
  // The updated copy runs. Its compiled-in version is still the old one, so it looks again, finds every
  // file in place, and says no more than that it started.
  serve_update = false;
  auto again = start((launcher / "QuillmarClient.exe").string());
  serve_update = true;
  EXPECT_EQ(invoke(*again, "client_info")["ok"], true);
  ASSERT_TRUE(eventually([&] { return count_stage(seen(*again), "downloading") == 1; }, 60s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count_stage(seen(*again), "ready"), 0);
  EXPECT_EQ(folder_files(launcher), next);
  world->server.clear_scripts();
}

}  // namespace
}  // namespace qlm::test
