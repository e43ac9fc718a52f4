// The launcher itself in a real window under Xvfb, driven through WebKitWebDriver: the page's first
// commands, and adopting a game on the first and on a second start.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/game_folder.hpp"
#include "tests/window/harness.hpp"

namespace qlm::test {
namespace {
namespace fs = std::filesystem;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

const std::string kClient = QLM_CLIENT_PROGRAM;

// The launcher under automation, once its page has loaded.
std::unique_ptr<Session> start(std::vector<std::string> extra = {}) {
  auto s = harness().open(kClient, std::move(extra));
  EXPECT_TRUE(page_becomes(*s, "window.__QLM__ && document.readyState === 'complete'"));
  return s;
}

// A second start of the launcher beside the open one `s`, without a display: it must hand over and end.
RunResult second_start(const Session& s, const std::vector<std::string>& argv) {
  return run_program(argv, harness().home(), {{"DISPLAY", std::nullopt}, {"QLM_APP_ID", s.app_id()}}, 20);
}

// Waits until the page's notices show `text`.
bool notice_shown(const Session& s, const std::string& text) {
  return page_becomes(s, "(document.getElementById('toasts') || {textContent: ''}).textContent.includes(" +
                             json(text).dump() + ")");
}

fs::path game(const std::string& name, const std::string& program) {
  fs::path folder = harness().home() / "games" / name;
  fs::create_directories(folder);
  std::ofstream(folder / program) << "program";
  return folder;
}

std::string found(const std::string& name, const fs::path& folder) {
  return "Found " + name + " in " + folder.string() + ". Files that already match aren't downloaded again.";
}

TEST(LauncherWindow, AFirstStartWithAdoptShowsTheFoundGame) {
  fs::path quillmar = game("q", "Quillmar.exe");
  auto s = start({"--adopt", quillmar.string()});
  json settings = invoke(*s, "settings_get");
  ASSERT_EQ(settings["ok"], true) << settings.dump();
  EXPECT_EQ(settings["value"]["folders"]["quillmar"], quillmar.string());
  EXPECT_EQ(settings["value"]["folders"]["racing"],
            (harness().home() / "data" / "Programs" / "Quillmar Racing").string());
  EXPECT_TRUE(notice_shown(*s, found("Quillmar", quillmar)));
  json info = invoke(*s, "client_info");
  ASSERT_EQ(info["ok"], true) << info.dump();
  EXPECT_EQ(info["value"]["version"], "1.4.6");
  EXPECT_EQ(info["value"]["note"], nullptr) << "the page has taken the notice already";
}

TEST(LauncherWindow, ASecondStartWithAdoptReachesTheFirstCopysPage) {
  auto s = start();
  s->execute_async(
      "const done = arguments[0]; window.changes = 0; "
      "window.__QLM__.event.listen('settings_changed', () => { window.changes++; }).then(() => done(0));");
  fs::path racing = game("r", "QuillmarRacing.exe");
  // No display: the second copy hands over and ends before it would need a window.
  auto r = second_start(*s, {kClient, "--adopt", racing.string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(notice_shown(*s, found("Quillmar Racing", racing)));
  EXPECT_EQ(s->execute("return window.changes;"), 1);
  EXPECT_EQ(invoke(*s, "settings_get")["value"]["folders"]["racing"], racing.string());

  s->post("window/minimize", json::object());
  ASSERT_TRUE(page_becomes(*s, "document.visibilityState === 'hidden'"));
  r = second_start(*s, {kClient});
  EXPECT_EQ(r.code, 0) << "a plain second start only brings the window forward";
  EXPECT_TRUE(page_becomes(*s, "document.visibilityState === 'visible' && document.hasFocus()"));
  EXPECT_EQ(s->execute("return window.changes;"), 1);
}

// A runtime folder that cannot be used counts as none: both copies meet in the cache folder, so a second
// start still reaches the open launcher instead of opening beside it, even from a cache folder deeper than
// a socket's address can name.
TEST(LauncherWindow, ARuntimeFolderThatIsAFileStillMakesOneLauncher) {
  const fs::path runtime = harness().home() / "runtime-file";
  std::ofstream(runtime) << "not a folder";
  const struct {
    const char* what;
    fs::path cache;
  } cases[] = {
      {"the usual cache folder", harness().home() / "cache"},
      {"a deep cache folder", harness().home() / std::string(60, 'c') / std::string(60, 'c')},
  };
  int n = 0;
  for (const auto& c : cases) {
    const EnvChanges env{{"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_CACHE_HOME", c.cache.string()}};
    auto s = harness().open(kClient, {}, harness().new_app_id(), env);
    ASSERT_TRUE(page_becomes(*s, "window.__QLM__ && document.readyState === 'complete'")) << c.what;
    s->execute_async(
        "const done = arguments[0]; window.changes = 0; "
        "window.__QLM__.event.listen('settings_changed', () => { window.changes++; }).then(() => done(0));");
    fs::path racing = game("runtime file " + std::to_string(++n), "QuillmarRacing.exe");
    EnvChanges second = env;
    second.push_back({"DISPLAY", std::nullopt});
    second.push_back({"QLM_APP_ID", s->app_id()});
    auto r = run_program({kClient, "--adopt", racing.string()}, harness().home(), second, 20);
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.out;
    EXPECT_TRUE(page_becomes(*s, "window.changes === 1")) << c.what;
    EXPECT_EQ(invoke(*s, "settings_get")["value"]["folders"]["racing"], racing.string()) << c.what;
  }
}

TEST(LauncherWindow, UninstallingGamesRunsBesideAnOpenLauncher) {
  // The open launcher has adopted a game; the uninstall mode finds it through the same settings.
  fs::path quillmar = game("uninstalled", "Quillmar.exe");
  ASSERT_TRUE(core::write_install_record(quillmar, "quillmar",
                                         {"1.0.0", {{"Quillmar.exe", std::string(64, 'a'), 7, 7}}}));
  auto s = start({"--adopt", quillmar.string()});
  s->execute_async(
      "const done = arguments[0]; window.changes = 0; "
      "window.__QLM__.event.listen('settings_changed', () => { window.changes++; }).then(() => done(0));");
  fs::path racing = game("not adopted", "QuillmarRacing.exe");
  // Were the start handed to the open launcher, it would adopt this folder and tell the page.
  auto r = second_start(*s, {kClient, "--adopt", racing.string(), "--uninstall-games"});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(fs::exists(quillmar / "Quillmar.exe"));
  EXPECT_EQ(s->execute("return window.changes;"), 0);
  EXPECT_NE(invoke(*s, "settings_get")["value"]["folders"]["racing"], racing.string());
}

// Processes of the launcher whose arguments are exactly `args` (its path first).
std::vector<int> launchers_with(const std::vector<std::string>& args) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> cmdline;
    for (std::string a; std::getline(in, a, '\0');) cmdline.push_back(a);
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const bool zombie = line.rfind(')') != std::string::npos && line[line.rfind(')') + 2] == 'Z';
    if (cmdline == args && !zombie) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(LauncherWindow, RestartStartsTheLauncherAgainWithTheSameArguments) {
  fs::path quillmar = game("restarted", "Quillmar.exe");
  const std::vector<std::string> args{kClient, "--automation", "--adopt", quillmar.string()};
  auto s = start({"--adopt", quillmar.string()});
  auto before = launchers_with(args);
  ASSERT_EQ(before.size(), 1u);
  // The promise never settles: the process ends. The call goes out a moment after the script answers, but
  // on a loaded machine the old copy may end before the driver has that answer: then the driver fails the
  // script, and only the new copy below tells whether the restart happened.
  try {
    s->execute("setTimeout(() => window.__QLM__.core.invoke('restart_client', {}), 50); return 0;");
  } catch (const std::exception& e) {
    std::printf("the old copy ended before its script's answer reached the driver: %s\n", e.what());
  }
  std::vector<int> after;
  eventually([&] {
    after = launchers_with(args);
    return after.size() == 1 && after[0] != before[0];
  });
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]) << "a new copy with the same arguments, and the old one has ended";
  ::kill(after[0], SIGTERM);
  try {
    s->close();  // the driver's window went with the old copy
  } catch (...) {
  }
}

}  // namespace
}  // namespace qlm::test
