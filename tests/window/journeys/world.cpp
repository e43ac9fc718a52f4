#include "tests/window/journeys/world.hpp"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/product.hpp"
#include "tools/release/publish.hpp"

// Passed to posix_spawnp so spawned tools inherit the environment as changed by setenv here.
extern char** environ;

namespace qlm::test {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path make_work_folder() {
  char tmpl[] = "/tmp/qlm-journey-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  fs::create_directories(fs::path(tmpl) / "server");
  return tmpl;
}

// The launcher reaches the stand-in through the dev build's address overrides; nothing of the machine's
// own account or registry settings may leak in.
void point_at(const StandinServer& server, const fs::path& work) {
  const std::string base = server.base();
  ::setenv("QLM_DOWNLOAD_BASE", base.c_str(), 1);
  ::setenv("QLM_SITE_URL", base.c_str(), 1);
  ::setenv("QLM_SITE_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  ::setenv("QLM_ACCOUNT_BASE", base.c_str(), 1);
  ::setenv("QLM_DEMO_GAME_LOG", (work / "games.log").c_str(), 1);
  // Unset so values from the machine running the tests are not inherited by the launcher.
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "BRISKEL_REGISTRY", "BRISKEL_CASINO_REGIONS_FILE",
                           "QLM_SIGNING_KEY_FILE", "QLM_DEMO_GAME_SECONDS"}) {
    ::unsetenv(name);
  }
}

// Asks the session bus whether anything owns org.freedesktop.secrets by reading dbus-send's reply
// through a pipe. It is true only when the reply contains "boolean true", and a pipe or spawn
// failure gives false, so eventually simply keeps polling.
bool secrets_on_bus() {
  pid_t pid;
  const char* argv[] = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.secrets", nullptr};
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and its copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[256];
  // The parent has already closed its write end, so read reaches end of file once the child exits.
  // If the spawn failed, nothing is read and the result is false.
  ssize_t n;
  while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // The child is reaped only when it was actually started.
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return text.find("boolean true") != std::string::npos;
}

// An unlocked keyring of the private home, on the session bus the test runs in.
pid_t start_keyring() {
  // With --unlock the daemon reads the keyring password from standard input, so the pipe's read
  // end becomes its stdin. Writing the word and closing the write end gives it the password and
  // then end of input.
  int in[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  // The daemon's stdout is discarded.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // If the spawn failed, the write end is closed before throwing so no descriptor leaks.
  if (rc != 0) {
    ::close(in[1]);
    throw std::runtime_error("cannot start gnome-keyring-daemon");
  }
  (void)!::write(in[1], "journey", 7);
  ::close(in[1]);
  // Returns only once the secrets service is registered, so later keyring use does not race the
  // daemon's startup.
  if (!eventually(secrets_on_bus, std::chrono::seconds(10))) throw std::runtime_error("no keyring on the bus");
  return pid;
}

// Gives deterministic pseudo-random bytes: the same seed always yields the same content. Each char
// keeps the low 8 bits of one 32-bit mt19937 output.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Creates missing parent folders and truncates any existing file. It throws if the stream has
// failed by the time the write is done.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The work folder exists before the server serves it. point_at runs again after the harness is
// built, and the keyring comes last so it inherits the final environment.
World::World() : work_(make_work_folder()) {
  server_.serve_folder(work_ / "server");
  write_file(work_ / "server" / "news.json",
             R"({"releases":[{"version":"1.0.0","date":"14 December 2026","summary":"A demo build.",)"
             R"("new":["The first region."]}]})");
  point_at(server_, work_);
  harness_ = std::make_unique<WindowHarness>();
  // The harness points the web site at one of its own; programs started from here see this world's.
  point_at(server_, work_);
  keyring_ = start_keyring();
}

// Exceptions from close are swallowed so the rest of the teardown still runs.
World::~World() {
  try {
    close();
  } catch (...) {
  }
  // A launcher that restarted itself is no longer the driver's to close.
  for (pid_t pid : launchers()) ::kill(pid, SIGTERM);
  // Waits up to 10 s for the terminated launchers to go; the result is ignored.
  eventually([&] { return launchers().empty(); }, std::chrono::seconds(10));
  if (keyring_ > 0) {
    ::kill(keyring_, SIGTERM);
    ::waitpid(keyring_, nullptr, 0);
  }
  harness_.reset();
  server_.stop();
  // The error_code overload keeps remove_all from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(work_, ec);
}

// Builds sources/<product>-<version>, removing any earlier copy first, then publishes it. For
// example, publish("client", "1.2.0", 1000) yields a copy of the client's windows program, a
// 1000-byte packs/world.pck and a readme. The same version always gives the same pack bytes,
// because the seed is the version's hash.
fs::path World::publish(const std::string& product, const std::string& version, std::size_t pack_bytes) {
  const auto row = product == "client" ? core::client_product() : *core::product_by_key(product);
  const std::string program = core::program_file_for(row, "windows");
  const fs::path src = work_ / "sources" / (product + "-" + version);
  fs::remove_all(src);
  fs::create_directories(src / "packs");
  fs::copy_file(fs::path(QLM_DEMO_GAMES_DIR) / program, src / program);
  write_file(src / "packs" / "world.pck", random_bytes(pack_bytes, static_cast<unsigned>(std::hash<std::string>{}(version))));
  write_file(src / "readme.txt", product + " " + version + ", a demo build\n");

  publish_folder(product, version, src);
  return src;
}

void World::publish_folder(const std::string& product, const std::string& version, const fs::path& from) {
  release_tool::PublishOptions options;
  options.key = test_keys_dir() / "signing-3072.key";
  options.product = product;
  options.version = version;
  options.from = from;
  options.out = work_ / "server";
  options.base = server_.base();
  options.notes = "Demo build " + version + ".";
  auto published = release_tool::publish(options);
  if (!published) throw std::runtime_error("publishing failed: " + published.error());
}

// Reads games.log, the file named in QLM_DEMO_GAME_LOG, as one JSON object per non-empty line. A
// missing file gives an empty vector, and a malformed line throws from json::parse.
std::vector<json> World::game_starts() const {
  std::vector<json> starts;
  std::ifstream in(work_ / "games.log");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) starts.push_back(json::parse(line));
  }
  return starts;
}

void World::open(std::vector<std::string> args, const fs::path& program) {
  // This world's web site in place of the harness's, and one application id for all its windows: a
  // journey's later start finds the settings of its earlier ones.
  session_ = harness_->open(program.empty() ? std::string(QLM_CLIENT_BINARY) : program.string(), std::move(args),
                            harness_->app_id(),
                            {{"QLM_SITE_URL", server_.base()},
                             {"QLM_SITE_HOST", "127.0.0.1:" + std::to_string(server_.port())}});
  // Blocks until the page has loaded and drawn at least one tile carrying data-id.
  wait_for("document.readyState === 'complete' && document.querySelectorAll('#tiles [data-id]').length > 0",
           "the page to draw the game tiles");
}

// session_ is moved out first, so it is empty even if close throws, and a second call does
// nothing.
void World::close() {
  if (!session_) return;
  auto s = std::move(session_);
  s->close();
}

json World::run(const std::string& script, const json& args) const {
  if (!session_) throw std::runtime_error("the window is not open");
  return session_->execute(script, args);
}

json World::invoke(const std::string& command, const json& args) const {
  if (!session_) throw std::runtime_error("the window is not open");
  return test::invoke(*session_, command, args);
}

// Finds QuillmarClient processes belonging to this world by matching HOME=<home()> among the
// NUL-separated entries of /proc/<pid>/environ. Processes whose exe link cannot be read are
// skipped.
std::vector<pid_t> World::launchers() const {
  std::vector<pid_t> found;
  const std::string marker = "HOME=" + home().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    auto exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (link_ec || !exe.filename().string().starts_with("QuillmarClient")) continue;
    std::ifstream env(entry.path() / "environ", std::ios::binary);
    std::string all(std::istreambuf_iterator<char>(env), {});
    std::istringstream vars(all);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == marker) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

// Returns the element's textContent, or an empty string if the element is missing or the result is
// not a string.
std::string World::text(const std::string& selector) const {
  auto t = run("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", {selector});
  return t.is_string() ? t.get<std::string>() : "";
}

// True only if the element exists, neither it nor any ancestor has the hidden attribute (closest
// checks the element itself too), and it has layout boxes.
bool World::visible(const std::string& selector) const {
  return run("const e = document.querySelector(arguments[0]);"
             "return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;",
             {selector}) == true;
}

// A quick press: the pointer moves there, goes down and up, as a player clicks.
void World::click(const std::string& selector) const { press(selector, std::chrono::milliseconds(30)); }

// The script scrolls the element into view and takes its centre. For example, left 100 and width
// 41 give x = Math.round(120.5) = 121. It returns [x, y] only if the topmost element at that point
// is the element or inside it, and otherwise returns a reason string.
void World::press(const std::string& selector, std::chrono::milliseconds held) const {
  auto at = run(R"JS(
    const e = document.querySelector(arguments[0]);
    if (!e || !e.getClientRects().length) return "nothing to press";
    e.scrollIntoView({ block: "nearest", inline: "nearest" });
    const r = e.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const top = document.elementFromPoint(x, y);
    if (!top || !(top === e || e.contains(top))) return "something else lies on it: " + (top ? top.outerHTML.slice(0, 120) : "nothing");
    return [x, y];)JS",
                {selector});
  if (!at.is_array()) throw std::runtime_error("cannot press " + selector + ": " + at.dump());
  // One mouse sequence: move over 50 ms, press the primary button (0), hold for `held`, release.
  const json pointer = {
      {"type", "pointer"},
      {"id", "player"},
      {"parameters", {{"pointerType", "mouse"}}},
      {"actions",
       {{{"type", "pointerMove"}, {"duration", 50}, {"origin", "viewport"}, {"x", at[0]}, {"y", at[1]}},
        {{"type", "pointerDown"}, {"button", 0}},
        {{"type", "pause"}, {"duration", held.count()}},
        {{"type", "pointerUp"}, {"button", 0}}}}};
  session_->post("actions", {{"actions", json::array({pointer})}});
}

// Sets value directly and fires bubbling input and change events, so page listeners react. No key
// events are sent. It throws if the selector matches nothing.
void World::type(const std::string& selector, const std::string& value) const {
  auto found = run(R"JS(
    const e = document.querySelector(arguments[0]);
    if (!e) return false;
    e.value = arguments[1];
    e.dispatchEvent(new Event("input", { bubbles: true }));
    e.dispatchEvent(new Event("change", { bubbles: true }));
    return true;)JS",
                   {selector, value});
  if (found != true) throw std::runtime_error("nothing to type into at " + selector);
}

// Polls the condition coerced to a boolean. Script errors count as not yet true and are kept, so a
// timeout reports the last one along with a best-effort screenshot path.
void World::wait_for(const std::string& condition, const std::string& what, std::chrono::seconds timeout) const {
  std::string last_error;
  bool ok = eventually(
      [&] {
        try {
          return run("return !!(" + condition + ");") == true;
        } catch (const std::exception& e) {
          last_error = e.what();
          return false;
        }
      },
      timeout);
  if (!ok) {
    std::string shot;
    try {
      shot = " (the window then: " + screenshot("timeout").string() + ")";
    } catch (...) {
    }
    throw std::runtime_error("waited in vain for " + what + shot + (last_error.empty() ? "" : ": " + last_error));
  }
}

// Succeeds only if the text appears before the deadline without the early failure having ended the
// wait.
void World::wait_for_text(const std::string& selector, const std::string& part, std::chrono::seconds timeout) const {
  // The dock's error line ends a wait on the dock at once: nothing changes it but the player.
  bool failed = false;
  const bool ok = eventually(
      [&] {
        try {
          if (text(selector).find(part) != std::string::npos) return true;
          // For #state-line, the 'bad' class ends polling at once and marks the wait as failed.
          failed = selector == "#state-line" &&
                   run("return document.getElementById('state-line').classList.contains('bad');") == true;
          return failed;
        } catch (const std::exception&) {
          return false;
        }
      },
      timeout) && !failed;
  if (!ok) {
    std::string now;
    try {
      now = text(selector);
      now += "\" (the window then: " + screenshot("timeout").string() + ")";
    } catch (...) {
    }
    throw std::runtime_error("waited in vain for \"" + part + "\" in " + selector + "; it read \"" + now);
  }
}

fs::path World::screenshot(const std::string& name) const {
  if (!session_) throw std::runtime_error("the window is not open");
  fs::path dir = fs::path(QLM_SHOTS_DIR);
  fs::create_directories(dir);
  fs::path file = dir / (name + ".png");
  // The web view's own snapshot shows the page as it stands but leaves out modal dialogs; the X screen
  // shows them, but under Xvfb it can lag the page by seconds. So: the snapshot, unless a dialog is open,
  // and then the screen once two looks a moment apart agree.
  if (run("return !!document.querySelector('dialog[open]');") != true) {
    write_file(file, session_->screenshot_png());
    return file;
  }
  // GTK is initialised once per process. Without a display, grab returns null and the web view
  // snapshot is used.
  static const bool display = gtk_init_check(nullptr, nullptr);
  // Missing rect fields fall back to 0, 0 and a size of 1280 by 720.
  auto rect = session_->get("window/rect");
  auto grab = [&]() -> GdkPixbuf* {
    if (!display) return nullptr;
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.value("x", 0), rect.value("y", 0),
                                      rect.value("width", 1280), rect.value("height", 720));
  };
  // Two grabs match only if both exist and their pixel bytes are identical.
  auto same = [](GdkPixbuf* a, GdkPixbuf* b) {
    return a && b && gdk_pixbuf_get_byte_length(a) == gdk_pixbuf_get_byte_length(b) &&
           std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
  };
  // An X window the web view has not drawn into yet is one flat colour.
  auto flat = [](GdkPixbuf* p) {
    // Samples every 16th pixel in both directions and compares its first three bytes with the
    // top-left pixel.
    const guchar* px = gdk_pixbuf_read_pixels(p);
    const int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < gdk_pixbuf_get_height(p); y += 16) {
      for (int x = 0; x < gdk_pixbuf_get_width(p); x += 16) {
        if (std::memcmp(px + y * stride + x * n, px, 3) != 0) return false;
      }
    }
    return true;
  };
  GdkPixbuf* shot = grab();
  // Re-grabs up to 40 times, 250 ms apart (about 10 s), until two consecutive grabs agree and are
  // not flat. Each superseded grab is unreferenced.
  for (int i = 0; shot && i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    GdkPixbuf* next = grab();
    const bool settled = same(shot, next) && !flat(next);
    g_object_unref(shot);
    shot = next;
    if (settled) break;
  }
  // A grab that is still flat after the loop is discarded.
  if (shot && flat(shot)) {
    g_object_unref(shot);
    shot = nullptr;
  }
  // Falls back to the web view snapshot when there is no usable grab or saving the PNG fails.
  if (!shot || !gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr)) {
    if (shot) g_object_unref(shot);
    write_file(file, session_->screenshot_png());
    return file;
  }
  g_object_unref(shot);
  return file;
}

// Collects (relative path, contents) pairs for every regular file under the folder. The list is
// sorted, so the result does not depend on directory order. A missing folder gives an empty list.
std::vector<std::pair<std::string, std::string>> folder_files(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!fs::exists(folder)) return files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // A .qlm-launcher entry is skipped, and if it is a folder the iterator does not descend into
    // it.
    if (it->path().filename() == ".qlm-launcher") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files.emplace_back(fs::relative(it->path(), folder).string(),
                       std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qlm::test
