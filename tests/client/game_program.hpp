#pragma once
// A stand-in game program: a shell script that records its process id, working folder and arguments in a
// log folder (named by QLM_TEST_GAME_LOG) and then runs until it is killed.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace qlm::test {

inline const std::string game_script =
    "#!/bin/sh\n"
    "log=\"$QLM_TEST_GAME_LOG\"\n"
    "{ echo \"$$\"; pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$log/$$.tmp\" && mv \"$log/$$.tmp\" \"$log/$$.start\"\n"
    "while :; do sleep 0.05; done\n";

inline void make_executable(const std::filesystem::path& file) { ::chmod(file.c_str(), 0755); }

// How one start of the program saw itself: pid, working folder, then its arguments.
struct GameStartRecord {
  pid_t pid = 0;
  std::string cwd;
  std::vector<std::string> args;
};

inline std::vector<GameStartRecord> game_starts(const std::filesystem::path& log) {
  std::vector<GameStartRecord> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(log, ec)) {
    if (e.path().extension() != ".start") continue;
    std::vector<std::string> lines;
    std::string text = read_file(e.path()), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (lines.size() < 2) continue;
    out.push_back({static_cast<pid_t>(std::stol(lines[0])), lines[1], {lines.begin() + 2, lines.end()}});
  }
  return out;
}

// Signals a stand-in game that still runs in its folder. A record's process may have ended long ago and
// its number been given to another program, which is left alone.
inline void stop_game(const GameStartRecord& game, int signal = SIGTERM) {
  std::error_code ec;
  const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(game.pid) + "/cwd", ec);
  if (!ec && cwd.string() == game.cwd) ::kill(game.pid, signal);
}

// Kills every program whose working folder lies in `games` (a test's own temporary folder): also a game
// started so late that it has not written its record yet.
inline void stop_games_in(const std::filesystem::path& games) {
  const std::string prefix = games.string() + "/";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const std::string cwd = std::filesystem::read_symlink(e.path() / "cwd", link_ec).string();
    if (!link_ec && cwd.starts_with(prefix)) ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
  }
}

// Whether the process is gone from the process table: ended and reaped (a zombie still has an entry).
inline bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace qlm::test
