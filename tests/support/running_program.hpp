#pragma once
// A real process executing a file of the test's choosing: a copy of /bin/sleep under that name.
#include <sys/types.h>

#include <filesystem>

namespace qlm::test {

class RunningProgram {
 public:
  // Copies /bin/sleep to `path` (making its folder) and runs it until this goes away.
  explicit RunningProgram(const std::filesystem::path& path);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace qlm::test
