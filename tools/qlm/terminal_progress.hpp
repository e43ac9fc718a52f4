#pragma once
// Shows a job's progress: one redrawn bar with speed and time left on a terminal, plain lines
// otherwise (a log or a pipe).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "core/job.hpp"

namespace qlm::tools {

class TerminalProgress {
 public:
  TerminalProgress(std::FILE* out, bool tty) : out_(out), tty_(tty) {}
  void operator()(const core::Progress& report);
  // Ends a bar line that is still open, so what follows starts on a line of its own.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void downloading(const core::progress::Downloading& d);
  double speed(std::uint64_t done);  // bytes per second over the last few seconds

  std::FILE* out_;
  bool tty_;
  bool line_open_ = false;
  std::uint64_t last_index_ = UINT64_MAX;
  bool checking_said_ = false;
  Clock::time_point last_draw_{};
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

std::string human_bytes(double bytes);
std::string human_duration(double seconds);

}  // namespace qlm::tools
