#pragma once
// A real program run as a child process by a test: its standard output and error go to files of a folder
// of the test's, and it is killed when this goes away while it still runs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qlm::test {

struct ChildOutcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
};

class ChildProgram {
 public:
  // Starts `program` with `args`, and `env` ("NAME=value") ahead of this process's environment.
  ChildProgram(const std::filesystem::path& program, const std::filesystem::path& dir, std::vector<std::string> args,
               std::vector<std::string> env = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  void signal(int sig) const;
  ChildOutcome wait();  // also after it has ended
  // The outcome once it has ended, or none while it still runs after `limit`.
  std::optional<ChildOutcome> wait_for(std::chrono::milliseconds limit);
  // The first line it printed, or empty when it ended first or printed none within `limit`.
  std::string first_line(std::chrono::milliseconds limit);
  std::string err() const;

 private:
  ChildOutcome finished(int status);

  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<ChildOutcome> ended_;
};

}  // namespace qlm::test
