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

// Whether the process is gone from the process table: ended and reaped (a zombie still has an entry).
inline bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace qlm::test
