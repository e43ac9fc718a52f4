// The real program's window-less mode, run as a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "core/build_config.hpp"
#include "core/game_folder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/running_program.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace qlm::test {
namespace {

namespace fs = std::filesystem;

// Runs the program with `args` and the environment changed by `env` (none: unset), in the folder `cwd`
// with its standard error going to the file `err`; its exit code.
int run_client(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& env,
               const fs::path& cwd, const fs::path& err) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
  }
  for (const auto& [name, value] : env) {
    if (value) vars.push_back(name + "=" + *value);
  }
  args.insert(args.begin(), QLM_CLIENT_PROGRAM);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& v : vars) envp.push_back(v.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  fs::create_directories(cwd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int spawned = posix_spawn(&pid, QLM_CLIENT_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class UninstallGames : public ::testing::Test {
 protected:
  // An installed game: its program and a data file, with the record that lists them.
  fs::path install(const fs::path& folder, const std::string& id, const std::string& program) {
    write_file(folder / program, "program");
    write_file(folder / "packs" / "level.pak", "level");
    core::FileList list{
        "1.0.0", {{program, std::string(64, 'a'), 7, 7}, {"packs/level.pak", std::string(64, 'b'), 5, 5}}};
    EXPECT_TRUE(core::write_install_record(folder, id, list));
    return folder;
  }
  fs::path default_folder(const std::string& name) { return dir / "local" / "Programs" / name; }
  fs::path settings_file() { return dir / "roaming" / std::string(core::build::app_id()) / "settings.json"; }
  int run(std::vector<std::string> args = {"--uninstall-games"}) {
    return run_client(std::move(args), env, dir / "cwd", dir / "client.err");
  }

  TempDir dir;
  std::map<std::string, std::optional<std::string>> env{
      {"APPDATA", (dir / "roaming").string()}, {"LOCALAPPDATA", (dir / "local").string()},
      {"HOME", (dir / "home").string()},       {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_DATA_HOME", std::nullopt},         {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},       {"QLM_APP_ID", std::nullopt}};
};

TEST_F(UninstallGames, WithoutSettingsTheGamesInTheirDefaultFoldersGo) {
  fs::path quillmar = install(default_folder("Quillmar"), "quillmar", "Quillmar.exe");
  fs::path racing = install(default_folder("Quillmar Racing"), "racing", "QuillmarRacing.exe");
  write_file(racing / "saves" / "slot1", "mine");
  // An unfinished download without a record is not the mode's business.
  write_file(core::download_dir(default_folder("Quillmar Casinos")) / "x.zst.part", "part");
  EXPECT_EQ(run({"--adopt", "/x", "--uninstall-games", "more"}), 0);
  EXPECT_FALSE(fs::exists(quillmar));
  EXPECT_FALSE(fs::exists(racing / "QuillmarRacing.exe"));
  EXPECT_EQ(read_file(racing / "saves" / "slot1"), "mine") << "what the player made stays";
  EXPECT_TRUE(fs::exists(core::download_dir(default_folder("Quillmar Casinos")) / "x.zst.part"));
  EXPECT_EQ(run(), 0) << "nothing left to remove";
}

TEST_F(UninstallGames, ARunningGameFailsAndTheOthersAreStillRemoved) {
  fs::path quillmar = install(dir / "chosen" / "q", "quillmar", "Quillmar.exe");
  fs::path casinos = install(default_folder("Quillmar Casinos"), "casinos", "QuillmarCasinos.exe");
  write_file(settings_file(), R"({"folders": {"quillmar": ")" + quillmar.string() + R"(", "casinos": 5}})");
  {
    RunningProgram game(quillmar / "Quillmar.exe");
    EXPECT_EQ(run(), 2);
    EXPECT_TRUE(fs::exists(quillmar / "Quillmar.exe"));
    EXPECT_TRUE(fs::exists(quillmar / "packs" / "level.pak")) << "a running game keeps all of its files";
    EXPECT_FALSE(fs::exists(casinos)) << "a folder entry that is no text means the default folder";
  }
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(quillmar));
}

TEST_F(UninstallGames, UnreadableSettingsMeanTheDefaultFolders) {
  fs::path racing = install(default_folder("Quillmar Racing"), "racing", "QuillmarRacing.exe");
  fs::path elsewhere = install(dir / "elsewhere", "racing", "QuillmarRacing.exe");
  write_file(settings_file(), R"({"folders": {"racing": ")" + elsewhere.string());
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(racing));
  EXPECT_TRUE(fs::exists(elsewhere / "QuillmarRacing.exe"));
}

TEST_F(UninstallGames, WithoutAnyDataFolderItEndsWithOne) {
  fs::path racing = install(default_folder("Quillmar Racing"), "racing", "QuillmarRacing.exe");
  env["APPDATA"] = env["HOME"] = std::nullopt;
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(fs::exists(racing / "QuillmarRacing.exe"));
}

// A relative XDG folder is invalid and ignored, and a HOME that is no full path gives no folders at all:
// games are never looked for under the folder the mode was started from.
TEST_F(UninstallGames, RelativeFoldersInTheEnvironmentAreIgnored) {
  const fs::path cwd = dir / "cwd";
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
    int code;
    std::optional<fs::path> removed;  // the game that goes; any under `cwd` stays
  };
  const Case cases[] = {
      {"relative XDG",
       {{"HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"}},
       0,
       dir / "home" / ".local" / "share" / "Programs" / "Quillmar Racing"},
      {"relative HOME", {{"HOME", "home"}}, 1, std::nullopt},
      {"no HOME, no data folder",
       {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", (dir / "config").string()}},
       1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    env["APPDATA"] = env["LOCALAPPDATA"] = std::nullopt;
    for (const auto& [name, value] : c.env) env[name] = value;
    const fs::path here = install(cwd / "home" / ".local" / "share" / "Programs" / "Quillmar Racing",
                                  "racing", "QuillmarRacing.exe");
    const fs::path bare = install(cwd / "Quillmar Racing", "racing", "QuillmarRacing.exe");
    if (c.removed) install(*c.removed, "racing", "QuillmarRacing.exe");
    EXPECT_EQ(run(), c.code) << c.what;
    EXPECT_TRUE(fs::exists(here / "QuillmarRacing.exe")) << c.what;
    EXPECT_TRUE(fs::exists(bare / "QuillmarRacing.exe")) << c.what;
    if (c.removed) {
      EXPECT_FALSE(fs::exists(*c.removed)) << c.what;
    }
    for (const auto& [name, value] : c.env) env[name] = std::nullopt;
  }
}

// The window's files have no place without a full home path: the launcher refuses to start and says why.
TEST_F(UninstallGames, WithoutAFullHomePathTheWindowDoesNotStart) {
  env["APPDATA"] = env["LOCALAPPDATA"] = env["HOME"] = std::nullopt;
  env["XDG_CONFIG_HOME"] = "config";
  env["XDG_DATA_HOME"] = "data";
  env["XDG_CACHE_HOME"] = "cache";
  env["QLM_APP_ID"] = "games.quillmar.clienttest" + std::to_string(::getpid());
  EXPECT_EQ(run({}), 101);
  EXPECT_NE(read_file(dir / "client.err").find("HOME is not set to a full path"), std::string::npos)
      << read_file(dir / "client.err");
  EXPECT_TRUE(fs::is_empty(dir / "cwd")) << "nothing made under the folder it was started from";
}

// GTK tells nothing of why it opened no display: the launcher names the one it tried and what it got.
TEST_F(UninstallGames, WithoutADisplayTheWindowSaysWhichOneItTried) {
#ifndef QLM_TEST_CLIENT_HAS_WINDOW
  GTEST_SKIP() << "this build of the launcher has no window";
#endif
  env["QLM_APP_ID"] = "games.quillmar.clienttest" + std::to_string(::getpid());
  const std::string failed = "the Quillmar client's window could not start: cannot open the display";
  const struct {
    std::optional<std::string> display;
    std::string line;
  } cases[] = {
      {":9999", failed + " :9999: /tmp/.X11-unix/X9999: No such file or directory\n"},
      {std::nullopt, failed + ": DISPLAY is not set\n"},
  };
  for (const auto& c : cases) {
    env["DISPLAY"] = c.display;
    EXPECT_EQ(run({}), 101) << c.line;
    const std::string err = read_file(dir / "client.err");
    EXPECT_TRUE(err.ends_with(c.line)) << err;
  }
}

TEST_F(UninstallGames, OnlyTheExactArgumentSelectsTheMode) {
  fs::path racing = install(default_folder("Quillmar Racing"), "racing", "QuillmarRacing.exe");
  // With no data folder the mode would end with 1. Without the mode, the window cannot start here: no
  // display, and a name of this run's own so no open launcher takes the start over (a dev build reads it).
  env["APPDATA"] = env["HOME"] = std::nullopt;
  env["QLM_APP_ID"] = "games.quillmar.clienttest" + std::to_string(::getpid());
  for (const char* arg :
       {"--uninstall-games=1", "--Uninstall-Games", "-uninstall-games", "--uninstall-game"}) {
    int code = run({arg});
    if constexpr (core::build::dev)
      EXPECT_EQ(code, 101) << arg;
    else
      EXPECT_NE(code, 1) << arg;
    EXPECT_TRUE(fs::exists(racing / "QuillmarRacing.exe")) << arg;
  }
}

}  // namespace
}  // namespace qlm::test
