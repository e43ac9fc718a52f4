#pragma once
// Starting a program (a game, the launcher itself) without a shell, and asking whether it has ended.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/expected.hpp"

namespace qlm::platform {

// A started child. Dropping or replacing it leaves the program running; the child is still reaped once it
// ends, so no zombie is left behind.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // Without waiting; a failed query counts as ended.
  bool has_ended();

 private:
  void release();
  pid_t pid_ = -1;
  bool ended_ = false;
};

// `argv[0]` is the program's path. On failure, the system's error text.
// The program starts in `working_dir` (a relative program path is found from there), with the standard
// three descriptors only and default signal handling; the environment is this process's.
qlm::expected<Process, std::string> start_process(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& working_dir);

}  // namespace qlm::platform
