// A player's journeys through the real launcher window, each against its own stand-ins and home.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/product.hpp"
#include "tests/support/files.hpp"
#include "tests/window/journeys/world.hpp"

namespace qlm::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1 << 20;

// The demo account's passes: the first part is the base64 of the region claims. Declared in a state of
// the United States, first with no known location (the casino is closed until a location check), then
// with the location confirmed there.
const std::string kPassUnplaced = "eyJkIjoiVVMtQ0EiLCJnIjoiIn0=.sig";                // {"d":"US-CA","g":""}
const std::string kPassPlaced = "eyJkIjoiVVMtQ0EiLCJnIjoiVVMtQ0EifQ==.sig";          // {"d":"US-CA","g":"US-CA"}
const json kAccount = {{"handle", "Ash#1024"}};

json signed_in(const std::string& pass) {
  return {{"status", 200}, {"json", {{"ok", true}, {"pass", pass}, {"refresh", "refresh-1"}, {"account", kAccount}}}};
}

json roster() {
  return {{"status", 200},
          {"json",
           {{"appear_offline", false},
            {"friends", {{{"id", "f1"}, {"handle", "Wren#2041"}, {"playing", {{"text", "Playing Quillmar"}}}}}},
            {"incoming", json::array()},
            {"outgoing", json::array()},
            {"invites", {{"incoming", json::array()}, {"outgoing", json::array()}}},
            {"blocked", json::array()}}}};
}

// Opens the launcher and signs in with the demo account (no two-step code); the roster then shows.
void open_and_sign_in(World& w) {
  w.open();
  w.wait_for("!document.getElementById('signin').hidden", "the sign-in form");
  w.type("#email", "demo@quillmar.example");
  w.type("#password", "demo");
  w.click("#signin-go");
  w.wait_for("!document.getElementById('roster').hidden", "the roster");
}

// The folder the launcher installs `product` into, from its own settings.
fs::path install_folder(const World& w, const std::string& product) {
  auto settings = w.invoke("settings_get");
  return settings["value"]["folders"].value(product, "");
}

// Sets the download speed limit and turns updating by itself off, through the settings dialog.
void open_settings_and_limit(const World& w, int kb_per_second) {
  w.click("#open-settings");
  if (w.run("return document.getElementById('auto-update').checked;") == true) w.click("#auto-update");
  w.wait_for("!document.getElementById('auto-update').checked", "updating by itself turned off");
  w.type("#limit", std::to_string(kb_per_second));
  w.wait_for("document.getElementById('limit').value === '" + std::to_string(kb_per_second) + "'", "the limit");
  w.run("document.getElementById('settings').close();");
}

// Opens the launcher on the main game, not yet installed, and presses Install with a speed limit.
void install_slowly(World& w, int kb_per_second) {
  w.open();
  w.wait_for_text("#state-line", "isn't installed on this computer yet.");
  open_settings_and_limit(w, kb_per_second);
  w.press("#primary");
}

// Makes the stand-in hold the first download of the release's biggest file (its pack) halfway, and serve
// it whole after that. The speed limit alone leaves the download a few seconds to end in, and a busy
// machine can keep the test from looking for longer than that: held, it is still under way when the test
// acts on it. The launcher gives the held connection up when it stops the download.
void hold_pack_halfway(World& w) {
  const fs::path root = w.work() / "server";
  fs::path pack;
  std::uintmax_t biggest = 0;
  for (const auto& file : fs::directory_iterator(root / "files")) {
    if (file.is_regular_file() && file.file_size() > biggest) {
      biggest = file.file_size();
      pack = file.path();
    }
  }
  if (pack.empty()) throw std::runtime_error("nothing published under " + root.string());
  w.server().handle(
      "/" + fs::relative(pack, root).generic_string(),
      [serve = folder_handler(root), held = std::make_shared<std::atomic<bool>>(false)](const Seen& seen) {
        Reply reply = serve(seen);
        if (!held->exchange(true)) {
          reply.stall_at = reply.body.size() / 2;
          reply.stall = std::chrono::minutes(30);  // ends with the server at the latest
        }
        return reply;
      });
}

std::vector<std::string> post_bodies(World& w, const std::string& path) {
  std::vector<std::string> bodies;
  for (const auto& seen : w.server().log()) {
    if (seen.path == path) bodies.push_back(seen.body);
  }
  return bodies;
}

TEST(Journey, InstallPauseResumePlayUpdateRepairUninstall) {
  World w;
  auto release1 = w.publish("quillmar", "1.0.0", 6 * kMiB);
  w.open();
  w.wait_for_text("#state-line", "isn't installed on this computer yet.");
  w.screenshot("install_1_first_start");

  // Slow enough to watch and pause: 6 MiB at 500 KB a second.
  open_settings_and_limit(w, 500);
  w.press("#primary");
  w.wait_for_text("#state-line", "Downloading");
  w.wait_for("/Done\\s*[1-9]/.test(document.getElementById('cells').textContent)", "some progress");

  // Pressed with the pointer while progress comes in, as a player does: the press must take.
  w.press("#primary");  // Pause
  w.wait_for_text("#state-line", "Paused. What has arrived is kept.", 10s);
  EXPECT_EQ(w.text("#primary"), "Resume");
  const std::string cells = w.text("#cells");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(w.text("#cells"), cells) << "the download went on while paused";
  w.screenshot("install_3_paused");
  w.press("#primary");  // Resume
  w.wait_for_text("#primary", "Pause", 10s);
  w.wait_for_text("#state-line", "Up to date.", 120s);
  w.wait_for_text("#toasts", "Quillmar 1.0.0 is installed and ready to play.");
  const fs::path folder = install_folder(w, "quillmar");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder_files(folder), folder_files(release1));

  // Play: the demo game starts in its folder with the launcher's arguments (none for this game while
  // signed out), and the game watch sees it end.
  w.click("#primary");
  w.wait_for_text("#state-line", "Quillmar is running.");
  ASSERT_TRUE(eventually([&] { return !w.game_starts().empty(); }, 20s));
  const json start = w.game_starts().front();
  EXPECT_EQ(start["program"], "Quillmar");
  EXPECT_EQ(start["args"], json::array());
  EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), folder);
  w.screenshot("install_4_playing");
  ::kill(start["pid"].get<pid_t>(), SIGTERM);
  w.wait_for_text("#state-line", "Up to date.", 30s);

  // An update arrives; selecting the game again finds and installs it.
  auto release2 = w.publish("quillmar", "1.1.0", 2 * kMiB);
  w.click("#tiles [data-id='quillmar']");
  w.wait_for_text("#state-line", "Version 1.1.0 is ready to install.");
  w.screenshot("install_5_update");
  w.click("#primary");
  w.wait_for_text("#toasts", "Quillmar 1.1.0 is installed and ready to play.", 120s);
  w.wait_for_text("#state-line", "Up to date.");
  EXPECT_EQ(folder_files(folder), folder_files(release2));

  // Repair puts back a damaged file.
  {
    std::fstream damage(folder / "packs" / "world.pck", std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(1000);
    damage << "damaged by the test";
  }
  w.click("#manage");
  w.click("#manage-menu [data-act='repair']");
  w.wait_for_text("#toasts", "installed and ready to play", 120s);
  w.wait_for_text("#state-line", "Up to date.");
  EXPECT_EQ(folder_files(folder), folder_files(release2));

  // Uninstall: two presses.
  w.click("#manage");
  w.click("#manage-menu [data-act='uninstall']");
  w.click("#manage-menu [data-act='uninstall']");
  w.wait_for_text("#toasts", "Your saves and settings are kept.");
  w.wait_for_text("#state-line", "isn't installed on this computer yet.");
  w.screenshot("install_6_uninstalled");
  EXPECT_TRUE(folder_files(folder).empty());
}

TEST(Journey, SignInWithCodeFriendEventRestartSignedInSignOut) {
  World w;
  w.publish("quillmar", "1.0.0");
  w.accounts().load({
      {"/account/game_login",
       {{{"status", 401}, {"json", {{"ok", false}, {"two_step", true}}}}, signed_in(kPassPlaced)}},
      {"/account/game_refresh", {signed_in(kPassPlaced)}},
      {"/account/game_friends", {roster()}},
      {"/account/game_friends_wait",
       {{{"delay_ms", 1500},
         {"status", 200},
         {"json", {{"cursor", "c1"}, {"events", {{{"kind", "request"}, {"handle", "Moss#5512"}}}}}}},
        {{"delay_ms", 30000}, {"status", 200}, {"json", {{"cursor", "c2"}, {"events", json::array()}}}}}},
  });
  w.open();
  w.wait_for("!document.getElementById('signin').hidden", "the sign-in form");
  w.type("#email", "demo@quillmar.example");
  w.type("#password", "demo");
  EXPECT_EQ(w.run("return document.getElementById('remember').checked;"), true);
  w.click("#signin-go");
  w.wait_for("!document.getElementById('code-row').hidden", "the two-step code field");
  EXPECT_EQ(w.text("#signin-error"), "Enter the 6-digit code from your authenticator app.");
  w.screenshot("signin_1_code");
  w.type("#code", "123456");
  w.click("#signin-go");
  w.wait_for("!document.getElementById('roster').hidden", "the roster");
  EXPECT_EQ(w.text("#me-name"), "Ash#1024");
  const auto logins = post_bodies(w, "/account/game_login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(json::parse(logins[1]).value("code", ""), "123456");

  w.wait_for_text("#toasts", "Moss#5512 sent you a friend request.", 30s);
  w.wait_for_text("#lists", "Wren#2041");
  w.screenshot("signin_2_friend_toast");

  // "Keep me signed in": a new start brings the roster back through the remembered sign-in.
  w.close();
  ASSERT_TRUE(eventually([&] { return w.launchers().empty(); }, 20s));
  w.open();
  w.wait_for("!document.getElementById('roster').hidden", "the roster after a restart");
  EXPECT_EQ(w.text("#me-name"), "Ash#1024");
  const auto refreshes = post_bodies(w, "/account/game_refresh");
  ASSERT_FALSE(refreshes.empty());
  EXPECT_EQ(json::parse(refreshes.back()).value("refresh", ""), "refresh-1");
  w.screenshot("signin_3_restarted");

  // Signing out forgets the remembered sign-in: the next start shows the form without asking the service.
  w.click("#open-settings");
  w.wait_for("!document.getElementById('sign-out').hidden", "the sign-out button");
  w.click("#sign-out");
  w.wait_for("!document.getElementById('signin').hidden", "the sign-in form after signing out");
  w.close();
  ASSERT_TRUE(eventually([&] { return w.launchers().empty(); }, 20s));
  const auto refresh_count = post_bodies(w, "/account/game_refresh").size();
  w.open();
  w.wait_for("!document.getElementById('signin').hidden", "the sign-in form after a restart");
  EXPECT_EQ(post_bodies(w, "/account/game_refresh").size(), refresh_count);
}

// The QR code drawn in `selector`, cut out of a screenshot of the window, as zbarimg reads it.
std::string decode_qr(const World& w, const std::string& selector) {
  auto rect = w.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [r.x, r.y, r.width, r.height, window.devicePixelRatio];",
                    {selector});
  auto shot = w.screenshot("appeal_qr_window");
  GError* error = nullptr;
  GdkPixbuf* whole = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  if (!whole) return "";
  const double scale = rect[4].get<double>();
  const int margin = 12;
  int x = std::max(0, static_cast<int>(rect[0].get<double>() * scale) - margin);
  int y = std::max(0, static_cast<int>(rect[1].get<double>() * scale) - margin);
  int width = std::min(gdk_pixbuf_get_width(whole) - x, static_cast<int>(rect[2].get<double>() * scale) + 2 * margin);
  int height = std::min(gdk_pixbuf_get_height(whole) - y, static_cast<int>(rect[3].get<double>() * scale) + 2 * margin);
  GdkPixbuf* crop = gdk_pixbuf_new_subpixbuf(whole, x, y, width, height);
  const fs::path file = fs::path(QLM_SHOTS_DIR) / "appeal_qr_crop.png";
  gdk_pixbuf_save(crop, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(crop);
  g_object_unref(whole);
  auto decoded = run_program({"/usr/bin/zbarimg", "--quiet", "--raw", file.string()}, fs::path(QLM_SHOTS_DIR), {}, 20);
  std::string text = decoded.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(Journey, LocationAppealQrCodeOpensTheCasinos) {
  World w;
  w.publish("quillmar", "1.0.0");
  w.publish("casinos", "1.0.0");
  const std::string link = w.server().base() + "/locate?appeal=QX7RD2KM4P";
  w.accounts().load({
      {"/account/game_login", {signed_in(kPassUnplaced)}},
      {"/account/game_refresh", {signed_in(kPassPlaced)}},
      {"/account/game_friends", {roster()}},
      {"/account/game_friends_wait",
       {{{"delay_ms", 30000}, {"status", 200}, {"json", {{"cursor", "c"}, {"events", json::array()}}}}}},
      {"/account/game_handoff", {{{"status", 200}, {"json", {{"ok", true}, {"code", "handoff-1"}, {"account", kAccount}}}}}},
      {"/account/game_locate",
       {{{"status", 200}, {"json", {{"ok", true}, {"link", link}, {"code", "QX7RD2KM4P"}, {"minutes", 10}}}},
        // Polled every 3 s: the code stays up a while to be read.
        {{"status", 200}, {"json", {{"ok", true}, {"state", "waiting"}}}},
        {{"status", 200}, {"json", {{"ok", true}, {"state", "waiting"}}}},
        {{"status", 200}, {"json", {{"ok", true}, {"state", "waiting"}}}},
        {{"status", 200}, {"json", {{"ok", true}, {"state", "waiting"}}}},
        {{"status", 200}, {"json", {{"ok", true}, {"state", "done"}, {"open", {{"casinos", true}}}}}}}},
  });
  open_and_sign_in(w);

  w.wait_for("document.querySelector(\"#tiles [data-id='casinos']\")", "the casino tile");
  w.click("#tiles [data-id='casinos']");
  w.wait_for_text("#state-line", "Closed where your connection reads from.");
  w.screenshot("appeal_1_closed");
  w.click("#primary");  // Appeal my location
  w.wait_for("document.getElementById('appeal').open", "the appeal dialog");
  w.click("#appeal-go");
  w.wait_for("document.querySelector('#appeal-qr svg') && !document.getElementById('appeal-scan').hidden",
             "the QR code");
  EXPECT_EQ(w.text("#appeal-code"), "QX7R D2KM 4P");
  // The dialog may still be fading in: look again until the code reads.
  std::string decoded;
  eventually([&] { return (decoded = decode_qr(w, "#appeal-qr")) == link; }, 10s);
  EXPECT_EQ(decoded, link);

  // The phone answered: "done" stores the placed pass, and the casino game opens.
  w.wait_for_text("#appeal-text", "Thank you. Quillmar Casinos is open to you.", 30s);
  w.screenshot("appeal_2_done");
  w.click("#appeal-close");
  w.wait_for_text("#state-line", "isn't installed on this computer yet.");
  w.screenshot("appeal_3_casinos_open");

  // Installed and played, the casino game starts with its own argument and the signed-in player's
  // hand-off, in its folder.
  w.click("#primary");
  w.wait_for_text("#state-line", "Up to date.", 120s);
  const fs::path folder = install_folder(w, "casinos");
  w.click("#primary");
  w.wait_for_text("#state-line", "Quillmar Casinos is running.");
  ASSERT_TRUE(eventually([&] { return !w.game_starts().empty(); }, 20s));
  const json start = w.game_starts().front();
  EXPECT_EQ(start["program"], "QuillmarCasinos");
  EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), folder);
  ASSERT_EQ(start["args"].size(), 3u) << start.dump();
  EXPECT_EQ(start["args"][0], "--");
  EXPECT_EQ(start["args"][1], "--product=casinos");
  const std::string handoff = start["args"][2];
  ASSERT_TRUE(handoff.starts_with("--handoff=")) << handoff;
  std::ifstream file(handoff.substr(10));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), R"({"code":"handoff-1","account":{"handle":"Ash#1024"}})");
  ::kill(start["pid"].get<pid_t>(), SIGTERM);
}

TEST(Journey, SecondStartBringsTheWindowBackAndAdoptsAFolder) {
  World w;
  auto release = w.publish("racing", "1.0.0");
  w.open();
  w.wait_for("document.querySelector(\"#tiles [data-id='racing']\")", "the racing tile");

  // A game folder installed elsewhere, handed over by a second start.
  const fs::path elsewhere = w.work() / "elsewhere" / "Quillmar Racing";
  fs::create_directories(elsewhere.parent_path());
  fs::copy(release, elsewhere, fs::copy_options::recursive);
  w.window().post("window/minimize", json::object());
  w.wait_for("document.visibilityState === 'hidden'", "the window minimised");
  auto second = run_program({QLM_CLIENT_BINARY, "--adopt", elsewhere.string()}, w.work(), {}, 30);
  EXPECT_EQ(second.code, 0);
  ASSERT_TRUE(eventually([&] { return install_folder(w, "racing") == elsewhere; }, 20s));
  EXPECT_EQ(w.launchers().size(), 1u);
  w.wait_for("document.visibilityState === 'visible' && document.hasFocus()", "the window brought forward");

  w.click("#tiles [data-id='racing']");
  w.wait_for_text("#state-line", "Up to date.");
  w.screenshot("adopt_1_adopted");
}

TEST(Journey, ClosingDuringADownloadEndsItAndTheNextStartResumes) {
  World w;
  auto release = w.publish("quillmar", "1.0.0", 8 * kMiB);
  hold_pack_halfway(w);
  install_slowly(w, 1000);
  // Well into the big pack, which comes after the small files and is held halfway.
  w.wait_for("/Done\\s*[3-8]\\d%/.test(document.getElementById('cells').textContent)", "a third of the download");

  w.close();
  ASSERT_TRUE(eventually([&] { return w.launchers().empty(); }, 20s)) << "the launcher outlived its window";
  w.server().clear_log();

  w.open();
  open_settings_and_limit(w, 0);
  w.wait_for("/Install/.test(document.getElementById('primary').textContent)", "the Install button");
  w.click("#primary");
  w.wait_for_text("#state-line", "Up to date.", 120s);
  w.screenshot("resume_1_finished");
  EXPECT_EQ(folder_files(install_folder(w, "quillmar")), folder_files(release));
  bool resumed = false;
  for (const auto& seen : w.server().log()) {
    if (seen.path.starts_with("/files/") && seen.range.starts_with("bytes=") && seen.range != "bytes=0-") resumed = true;
  }
  EXPECT_TRUE(resumed) << "no file download resumed where the first start stopped";
}

TEST(Journey, APageLoadedAgainMidDownloadShowsTheJobAndItsButtons) {
  World w;
  auto release = w.publish("quillmar", "1.0.0", 8 * kMiB);
  install_slowly(w, 500);
  w.wait_for("/Done\\s*[1-9]/.test(document.getElementById('cells').textContent)", "some progress");

  // The page starts again while the download goes on, as it does when its web process ends (the driver's
  // session does not outlive that, so it loads the page again itself).
  w.run("window.__before = true;");
  w.window().post("refresh", json::object());
  w.wait_for("!window.__before && document.getElementById('state-line').textContent !== ''", "the page loaded again");
  // From its first drawing after the markup's on, the new page offers no Install while the job runs.
  std::string first;
  ASSERT_TRUE(eventually([&] {
    try {
      first = w.text("#primary");
    } catch (const std::exception&) {
      return false;
    }
    return first != "Checking" && w.run("return !!document.querySelector('#tiles .tile');") == true;
  }, 60s));
  EXPECT_NE(first, "Install");
  w.wait_for("/Done\\s*[1-9]/.test(document.getElementById('cells').textContent)", "the running job's progress");
  EXPECT_EQ(w.text("#state-line"), "Downloading…");
  EXPECT_EQ(w.text("#secondary"), "Cancel");
  w.screenshot("reload_1_job_shown");

  w.press("#primary");  // Pause
  w.wait_for_text("#state-line", "Paused. What has arrived is kept.", 10s);
  const std::string cells = w.text("#cells");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(w.text("#cells"), cells) << "the download went on while paused";
  w.press("#primary");  // Resume
  open_settings_and_limit(w, 0);
  w.wait_for_text("#state-line", "Up to date.", 120s);
  EXPECT_EQ(folder_files(install_folder(w, "quillmar")), folder_files(release));
}

TEST(Journey, SelfUpdateRestartsIntoTheNewRelease) {
  std::atomic<bool> serve_update{false};  // outlives the world's server, whose handler reads it
  World w;
  w.publish("quillmar", "1.0.0");
  // The launcher's own folder, as its installer leaves it: the program under its Windows name and the
  // uninstaller beside it, which is what turns the self-update on.
  const fs::path app = w.work() / "app";
  fs::create_directories(app);
  fs::copy_file(QLM_CLIENT_BINARY, app / "QuillmarClient.exe");
  std::ofstream(app / "uninstall.exe") << "the uninstaller";
  // A newer launcher release: the same program and a file that tells it apart.
  const fs::path release = w.work() / "client-release";
  fs::create_directories(release);
  fs::copy_file(QLM_CLIENT_BINARY, release / "QuillmarClient.exe");
  std::ofstream(release / "uninstall.exe") << "the uninstaller";
  std::ofstream(release / "release.txt") << "99.0.0";
  w.publish_folder("client", "99.0.0", release);

  // The update starts a few seconds after the launcher does, whatever its page is doing; found idle, the
  // launcher restarts at once and ends the window's session. Its release is served once the page has drawn.
  const std::string pointer = core::client_product().pointer_path;
  w.server().handle(pointer, [&, serve = folder_handler(w.work() / "server")](const Seen& seen) {
    for (int i = 0; i < 1200 && !serve_update; ++i) w.server().nap(50ms);
    return serve(seen);
  });
  w.open({}, app / "QuillmarClient.exe");
  serve_update = true;
  const auto first = w.launchers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(eventually([&] { return fs::exists(app / "release.txt"); }, 60s)) << "the update was not installed";

  // Idle, the page restarts at once: the old process ends and the new program runs in its place.
  ASSERT_TRUE(eventually(
      [&] {
        auto now = w.launchers();
        return now.size() == 1 && now[0] != first[0];
      },
      30s))
      << "the launcher did not restart into the new release";
  const pid_t restarted = w.launchers()[0];
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(restarted) + "/exe");
  EXPECT_EQ(exe, app / "QuillmarClient.exe");  // not "(deleted)": the file the update put there
}

// Whether the whole of `selector` lies inside the window (and inside its open dialog, when one is open).
bool in_view(const World& w, const std::string& selector) {
  return w.run("const e = document.querySelector(arguments[0]); if (!e || !e.getClientRects().length) return false;"
               "const r = e.getBoundingClientRect(); const d = document.querySelector('dialog[open]');"
               "const b = d ? d.getBoundingClientRect() : {top: 0, left: 0, bottom: innerHeight, right: innerWidth};"
               "return r.top >= b.top && r.left >= b.left && r.bottom <= b.bottom && r.right <= b.right;",
               {selector}) == true;
}

// The smallest window and the first one, each signed in with a friend shown, with a download paused and
// with a settings change refused: what a player needs stays in view. Shots: look_<size>_<state>.png.
TEST(Journey, SignedInPausedAndASettingsErrorAtTheSmallestAndTheFirstSize) {
  World w;
  w.publish("quillmar", "1.0.0", 6 * kMiB);
  w.accounts().load({
      {"/account/game_login", {signed_in(kPassPlaced)}},
      {"/account/game_friends", {roster()}},
      {"/account/game_friends_wait",
       {{{"delay_ms", 30000}, {"status", 200}, {"json", {{"cursor", "c"}, {"events", json::array()}}}}}},
  });
  open_and_sign_in(w);
  w.wait_for_text("#lists", "Wren#2041");
  const std::pair<int, int> sizes[] = {{900, 580}, {1280, 720}};
  auto resize = [&](int width, int height) {
    w.window().post("window/rect", {{"width", width}, {"height", height}});
    w.wait_for("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height),
               "the window's size");
  };
  auto name = [](int width, int height, const std::string& state) {
    return "look_" + std::to_string(width) + "x" + std::to_string(height) + "_" + state;
  };

  for (auto [width, height] : sizes) {
    resize(width, height);
    if (!w.visible("#roster")) w.click("#open-friends");  // a narrow window starts with the panel folded
    w.wait_for("document.querySelector('#lists .friend')", "a friend row");
    EXPECT_TRUE(in_view(w, "#lists .friend")) << width;
    w.screenshot(name(width, height, "1_friends"));
  }

  resize(900, 580);
  w.click("#close-friends");
  open_settings_and_limit(w, 300);
  w.press("#primary");
  w.wait_for("/Done\\s*[1-9]/.test(document.getElementById('cells').textContent)", "some progress");
  w.press("#primary");  // Pause
  w.wait_for_text("#state-line", "Paused. What has arrived is kept.", 10s);
  for (auto [width, height] : sizes) {
    resize(width, height);
    EXPECT_TRUE(in_view(w, "#primary")) << width;
    EXPECT_EQ(w.text("#primary"), "Resume");
    w.screenshot(name(width, height, "2_paused"));
  }
  // Resumed, then stopped with Cancel's two presses while bytes flow.
  w.press("#primary");  // Resume
  w.wait_for_text("#state-line", "Downloading…", 10s);
  w.press("#secondary");
  w.wait_for_text("#secondary", "Press again to cancel", 10s);
  w.press("#secondary");
  w.wait_for_text("#toasts", "Stopped. What already arrived is kept for next time.", 30s);
  w.wait_for_text("#state-line", "isn't installed on this computer yet.");

  // A file where the sign-in start entry's folder belongs: turning it on is refused.
  write_file(w.home() / "config" / "autostart", "not a folder");
  resize(900, 580);
  w.click("#open-settings");
  w.click("#autostart");
  w.wait_for("document.getElementById('settings-error').textContent !== ''", "the settings error");
  for (auto [width, height] : sizes) {
    resize(width, height);
    EXPECT_TRUE(in_view(w, "#settings-error")) << width;
    // A shot with a dialog open comes from the X screen, which shows a resized window only seconds later.
    // Only the picture waits for it; nothing above does.
    std::this_thread::sleep_for(4s);
    w.screenshot(name(width, height, "3_settings_error"));
  }
}

}  // namespace
}  // namespace qlm::test
