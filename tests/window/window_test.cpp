// The host in a real window under Xvfb, driven through WebKitWebDriver.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "shell/render_policy.hpp"
#include "tests/window/harness.hpp"

namespace qlm::test {
namespace {
namespace fs = std::filesystem;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

const std::string kApp = QLM_HOST_TEST_APP;

// A session on the test program whose page has loaded and registered its listener.
std::unique_ptr<Session> start(std::vector<std::string> extra = {}, const std::string& app_id = "") {
  auto s = harness().open(kApp, std::move(extra), app_id);
  s->execute_async("const done = arguments[0]; (function wait() { if (window.qlmReady) window.qlmReady.then(done); "
                   "else setTimeout(wait, 10); })();");
  return s;
}

json invoke_all(const Session& s, const std::string& calls) {
  // Runs `calls` (a list of [command, args] or [path-of-a-function, args]) and gives each outcome.
  return s.execute_async(R"JS(
    const done = arguments[1];
    const q = window.__QLM__;
    Promise.all(arguments[0].map(([fn, cmd, args]) => {
      const p = fn === "invoke" ? q.core.invoke(cmd, args) : fn.split(".").reduce((o, k) => o[k], q)(args);
      return p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, type: typeof error, error }));
    })).then(done);
  )JS", json::array({json::parse(calls)}));
}

struct Pixel {
  int r, g, b;
};
Pixel pixel_at(const std::string& png, int x, int y) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  Pixel p{-1, -1, -1};
  if (pb && x < gdk_pixbuf_get_width(pb) && y < gdk_pixbuf_get_height(pb)) {
    const guchar* px = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    p = {px[0], px[1], px[2]};
  }
  g_object_unref(loader);
  return p;
}

TEST(Window, OpensAsConfigured) {
  auto s = start();
  EXPECT_EQ(s->get("title"), "host test page");  // the page's title once it loaded
  auto rect = s->get("window/rect");
  EXPECT_EQ(rect["width"], 1280);
  EXPECT_EQ(rect["height"], 720);
  EXPECT_EQ(s->execute("return [window.innerWidth, window.innerHeight];"), json({1280, 720}));

  // The application's icon, in the sizes the desktop may pick from.
  EXPECT_EQ(invoke_all(*s, R"([["invoke", "window_icon", {}]])")[0]["value"], json({32, 128}));

  // The site's address of this run is written into the page as it is served.
  EXPECT_EQ(s->execute("return ['url', 'host'].map((n) => document.querySelector(`meta[name=qlm-site-${n}]`)"
                       ".content);"),
            json({harness().site_url(), "127.0.0.1"}));

  // The global object was there before the page's first script ran, and the setup hook before any command.
  EXPECT_EQ(s->execute("return window.qlmAtStart;"), true);
  // A page that no GPU draws is told so, to spare the software renderer its costliest motion.
  EXPECT_EQ(s->execute("return document.documentElement.classList.contains('no-gpu');"), !shell::render_policy(false).gpu);
  auto state = invoke_all(*s, R"([["invoke", "state", {}]])")[0]["value"];
  EXPECT_EQ(state["setup_before_first_command"], true);
  EXPECT_EQ(state["calls"][0]["command"], "loaded");  // the first command of the page, after setup

  // The page paints no background: what shows is the window's own colour, the one it has before any paint.
  // A snapshot is of what the view has composited: wait for two frames first.
  s->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(0)));");
  std::string png = s->screenshot_png();
  std::ofstream(fs::path(QLM_BINARY_DIR) / "tests/window/screenshot.png", std::ios::binary) << png;
  Pixel p = pixel_at(png, 640, 400);
  EXPECT_EQ((p.r << 16) | (p.g << 8) | p.b, 0x15120e) << p.r << "," << p.g << "," << p.b;

  // Smaller than the minimum is refused; larger is fine.
  auto small = s->post("window/rect", {{"width", 500}, {"height", 300}});
  EXPECT_EQ(small["width"], 900);
  EXPECT_EQ(small["height"], 580);
  auto large = s->post("window/rect", {{"width", 1400}, {"height", 900}});
  EXPECT_EQ(large["width"], 1400);
}

TEST(Window, StartsWithoutAskingTheSessionForAnAccessibilityBus) {
  auto s = start();
  // Asked for one, the private session starts an accessibility bus that the web view then waits on.
  EXPECT_FALSE(name_on_session_bus("org.a11y.Bus"));
}

TEST(Window, CommandsAnswerAndRefuse) {
  auto s = start();
  auto r = invoke_all(*s, R"([
    ["invoke", "echo", {"text": "ünï \"q\" </script>"}],
    ["invoke", "worker_echo", {"n": 7}],
    ["invoke", "fail", {}],
    ["invoke", "nope", {}],
    ["invoke", "Echo", {}],
    ["dialog.open", null, {}],
    ["opener.openUrl", null, "https://example.com/"],
    ["autostart.enable", null, null],
    ["invoke", "plugin:window|close", {}],
    ["invoke", "echo", 5]
  ])");
  EXPECT_EQ(r[0]["value"], json::parse(R"({"args": {"text": "ünï \"q\" </script>"}, "on_main": true})"));
  EXPECT_EQ(r[1]["value"], json::parse(R"({"args": {"n": 7}, "on_main": false})"));
  EXPECT_EQ(r[2], json::parse(R"({"ok": false, "type": "object", "error": {"message": "It failed.", "signed_out": false}})"));
  for (int i : {3, 4}) {
    EXPECT_EQ(r[i]["type"], "string") << r[i];
    EXPECT_NE(r[i]["error"].get<std::string>().find("not found"), std::string::npos) << r[i];
  }
  for (int i : {5, 6, 7, 8}) {  // present on the global object, refused by the window's capability
    EXPECT_EQ(r[i]["type"], "string") << r[i];
    EXPECT_NE(r[i]["error"].get<std::string>().find("not allowed"), std::string::npos) << r[i];
  }
  EXPECT_EQ(r[9]["type"], "string");
  // The refused calls never reached the program's handler.
  auto calls = invoke_all(*s, R"([["invoke", "state", {}]])")[0]["value"]["calls"];
  for (const auto& c : calls) EXPECT_FALSE(c["command"].get<std::string>().starts_with("plugin:")) << c;
}

TEST(Window, MessagesWithoutThePagesTokenReachNoCommand) {
  auto s = start();
  // Straight onto the channel, past the global object that holds the token.
  s->execute(R"JS(
    const post = (m) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(m));
    const bad = [undefined, "", "0123456789abcdef0123456789abcdef", null, 1, {}, ["x"]];
    bad.forEach((t, n) => post({ t, i: "x" + n, c: "echo", a: { forged: n } }));
    post({ i: "y", c: "echo", a: { forged: 99 } });
    return 0;
  )JS");
  // The page's own call, sent after the forged ones, arrives; none of the forged ones did.
  auto r = invoke_all(*s, R"([["invoke", "echo", {"own": true}], ["invoke", "state", {}]])");
  ASSERT_EQ(r[0]["ok"], true);
  int echoes = 0;
  for (const auto& c : r[1]["value"]["calls"]) {
    EXPECT_FALSE(c["args"].contains("forged")) << c;
    echoes += c["command"] == "echo";
  }
  EXPECT_EQ(echoes, 1);
}

TEST(Window, EventsReachListenersUntilUnlisten) {
  auto s = start();
  auto got = s->execute_async(R"JS(
    const done = arguments[0];
    const q = window.__QLM__, got = [];
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    q.event.listen("ping", (e) => got.push([e.event, e.payload])).then(async (unlisten) => {
      await q.core.invoke("emit", { event: "ping", payload: { n: 1, text: "ünï'\"</script>`${x}`" } });
      await q.event.emit("ping", [2]);
      await q.core.invoke("emit", { event: "other", payload: 3 });
      await pause(300);
      await unlisten();
      await q.core.invoke("emit", { event: "ping", payload: 4 });
      await pause(300);
      done(got);
    });
  )JS");
  EXPECT_EQ(got, json::parse(R"([["ping", {"n": 1, "text": "ünï'\"</script>`${x}`"}], ["ping", [2]]])"));
}

TEST(Window, OtherOriginsAndInlineCodeAreRefused) {
  auto s = start();
  s->execute("window.marker = 1; window.opened = window.open('https://example.com/'); "
             "location.href = 'https://example.com/'; return 0;");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  s->execute("location.href = 'file:///etc/passwd'; return 0;");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s->get("url"), "app://localhost/index.html");
  EXPECT_EQ(s->execute("return [window.marker, window.opened];"), json({1, nullptr}));
  // The content security policy came with the page: no eval, no inline style attributes.
  EXPECT_EQ(s->execute("try { eval('1'); return 'ran'; } catch (e) { return 'refused'; }"), "refused");
  EXPECT_NE(s->execute("return getComputedStyle(document.getElementById('styled')).color;"), "rgb(255, 0, 0)");
  // A missing file is not found; a file of the store is served.
  auto fetched = s->execute_async(
      "const done = arguments[0]; const x = new XMLHttpRequest(); x.open('GET', 'app://localhost/app.js');"
      "x.onload = () => done('loaded ' + x.status); x.onerror = () => done('error'); x.send();");
  EXPECT_EQ(fetched, "error");  // connect-src allows no request at all
}

TEST(Window, SecondStartHandsOverAndBringsTheWindowForward) {
  auto s = start();
  invoke_all(*s, R"([["invoke", "hide_window", {}]])");
  EXPECT_EQ(invoke_all(*s, R"([["invoke", "window_state", {}]])")[0]["value"]["visible"], false);
  fs::path cwd = harness().home() / "a folder ünï";
  fs::create_directories(cwd);
  // No display: the second copy must hand over and end before it would make a window.
  auto r = run_program({kApp, "two words", "ünï 名前", "", "--adopt"}, cwd,
                       {{"DISPLAY", std::nullopt}, {"QLM_APP_ID", s->app_id()}}, 10);
  EXPECT_EQ(r.code, 0);
  auto starts = s->execute_async("const done = arguments[0]; (function wait() { if (window.secondStarts.length) "
                                 "done(window.secondStarts); else setTimeout(wait, 20); })();");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["args"], json({kApp, "two words", "ünï 名前", "", "--adopt"}));
  EXPECT_EQ(starts[0]["cwd"], cwd.string());
  EXPECT_EQ(invoke_all(*s, R"([["invoke", "window_state", {}]])")[0]["value"]["visible"], true);
}

TEST(Window, SecondStartDuringStartUpIsHandedOverAndOpensNoWindow) {
  const std::string id = harness().new_app_id();
  fs::path log = harness().home() / "startup.txt";
  fs::remove(log);
  auto first = std::async(std::launch::async, [&] {
    return run_program({kApp, "--log", log.string(), "--setup-delay", "5000", "--quit-on-second-start"},
                       harness().home(), {{"QLM_APP_ID", id}}, 60);
  });
  // The first copy holds the name in the user's runtime folder before its window exists.
  fs::path dir = harness().home() / "runtime" / id;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "instance.sock"); }));
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // No display: a second copy that went on to make a window would fail instead of ending with 0.
  auto second =
      run_program({kApp, "--from", "second"}, harness().home(), {{"DISPLAY", std::nullopt}, {"QLM_APP_ID", id}}, 30);
  auto owner = first.get();
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(owner.code, 0) << owner.out;
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "second start [--from] [second]");
}

TEST(Window, AutostartEntryIsWrittenAndRemoved) {
  auto s = start();
  fs::path entry = harness().home() / "config/autostart" / (s->app_id() + ".desktop");
  auto on = invoke_all(*s, R"([["invoke", "autostart", {"enable": true}]])")[0];
  EXPECT_EQ(on["value"], true) << on;
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nExec=" + kApp + "\n"), std::string::npos) << text.str();
  EXPECT_EQ(invoke_all(*s, R"([["invoke", "autostart", {"enable": false}]])")[0]["value"], false);
  EXPECT_FALSE(fs::exists(entry));
}

TEST(Window, LocalStorageSurvivesARestart) {
  const std::string id = harness().new_app_id();
  {
    auto s = start({}, id);
    s->execute("localStorage.setItem('friends_open', 'ünï'); return 0;");
    const int pid = invoke_all(*s, R"([["invoke", "state", {}]])")[0]["value"]["pid"];
    s->close();
    // Started while the first copy still ends, the second would hand its start over to it.
    ASSERT_TRUE(eventually([&] { return process_gone(pid); })) << "the program outlived its window";
  }
  auto s = start({}, id);
  EXPECT_EQ(s->execute("return localStorage.getItem('friends_open');"), "ünï");
}

TEST(Window, RestartStartsTheProgramAgainWithTheSameArguments) {
  fs::path record = harness().home() / "restart.txt";
  fs::remove(record);
  // Outside WebDriver: the restarted copy is the program's own child, not the driver's.
  auto r = run_program({kApp, "--record", record.string(), "--restart-on-load", "a b", "--quit-on-load"},
                       harness().home(), {}, 30);
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> lines;
  eventually([&] {
    std::ifstream in(record);
    lines.clear();
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines.size() >= 2;
  });
  ASSERT_EQ(lines.size(), 2u);
  auto args = [](const std::string& l) { return l.substr(l.find(' ')); };
  EXPECT_EQ(args(lines[0]), " [--record] [" + record.string() + "] [--restart-on-load] [a b] [--quit-on-load]");
  EXPECT_EQ(args(lines[1]), args(lines[0]));
  EXPECT_NE(lines[0].substr(0, lines[0].find(' ')), lines[1].substr(0, lines[1].find(' ')));
}

TEST(Window, ClosingEndsTheProcessDuringBlockedWork) {
  struct Case {
    const char* name;
    bool dialog;       // a folder dialog is open, waited for by a task
    bool hook_blocks;  // the program's close hook never returns
    std::vector<std::string> want;
  } cases[] = {
      // The dialog ends as closed; the close hook tells the job to stop, and the job stops.
      {"dialog open", true, false, {"closed", "dialog ended", "job stopped"}},
      {"close hook blocks", false, true, {"closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path record = harness().home() / "close.txt";
    fs::remove(record);
    std::vector<std::string> args{"--log", record.string()};
    if (c.hook_blocks) args.push_back("--close-hook-blocks");
    auto s = start(args);
    auto r = invoke_all(*s, R"([["invoke", "job", {}], ["invoke", "block", {}], ["invoke", "state", {}]])");
    ASSERT_EQ(r[0]["value"], "started") << r;
    ASSERT_EQ(r[1]["value"], "blocked") << r;
    int pid = r[2]["value"]["pid"];
    if (c.dialog) {
      s->execute("window.__QLM__.core.invoke('pick', {title: 'Where'}); return 0;");
      s->execute_async("const done = arguments[0]; (function wait() { window.__QLM__.core.invoke('toplevels', {})"
                       ".then((n) => n > 1 ? done(n) : setTimeout(wait, 20)); })();");
    }
    try {
      // A modal dialog holds the close button off: then the window goes the way an ending session takes it.
      s->execute(std::string("window.__QLM__.core.invoke('close_window', {destroy: ") + (c.dialog ? "true" : "false") +
                 "}); return 0;");
    } catch (const std::exception&) {
      // the window may be gone before the driver hears back
    }
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "the process outlived its window";
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.want);
  }
}

// The web processes the program started, by their process ids.
std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == program && state != 'Z' && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Window, APageWhoseWebProcessEndsIsLoadedAgainAFewTimesThenAMessageShows) {
  fs::path record = harness().home() / "loads.txt";
  fs::remove(record);
  auto s = start({"--record", record.string()});
  const pid_t pid = invoke_all(*s, R"([["invoke", "state", {}]])")[0]["value"]["pid"];
  ASSERT_EQ(lines_of(record).size(), 1u);
  const std::size_t logged = harness().driver_output().size();
  auto log = [&] { return harness().driver_output().substr(logged); };
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("web process ended " + std::to_string(round) + " times");
    std::vector<pid_t> web;
    ASSERT_TRUE(eventually([&] { return (web = web_processes_of(pid)).size() == 1; }));
    ASSERT_EQ(::kill(web[0], SIGKILL), 0);
    if (round <= 3) {
      // Loaded again: the page's start-up runs once more against the program as it is.
      ASSERT_TRUE(eventually([&] { return lines_of(record).size() == static_cast<std::size_t>(round) + 1; }))
          << log();
      EXPECT_NE(log().find("the page's web process ended (it crashed); loading the page again (" +
                           std::to_string(round) + " of 3)"),
                std::string::npos)
          << log();
    }
  }
  ASSERT_TRUE(eventually([&] { return log().find("the window shows a message instead") != std::string::npos; }))
      << log();
  EXPECT_NE(log().find("it reads \"The window of the Quillmar client stopped working.\nClose it and start the "
                       "Quillmar client again.\""),
            std::string::npos)
      << log();
  EXPECT_FALSE(process_gone(pid)) << "the program goes on with its window";
  EXPECT_EQ(lines_of(record).size(), 4u);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
  try {
    s->close();
  } catch (const std::exception&) {
    // the driver may have lost the window with the page
  }
}

// A program that ends before its window opens fails its start at once, with what it wrote (not after
// the driver's time-out), and the driver still starts the next one.
TEST(Window, AProgramThatCannotOpenItsWindowFailsItsStartWithItsOwnWords) {
  const std::string nowhere = ":9999";
  ASSERT_NE(harness().display(), nowhere);
  std::string error;
  try {
    harness().open(kApp, {}, "", {{"DISPLAY", nowhere}});
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(kApp + " ended before its window opened"), std::string::npos) << error;
  EXPECT_NE(error.find("the Quillmar client's window could not start: cannot open the display :9999: "),
            std::string::npos)
      << error;
  EXPECT_EQ(start()->get("title"), "host test page");
}

}  // namespace
}  // namespace qlm::test
