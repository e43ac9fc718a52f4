#pragma once
// What connects a running job with the window side: its control, its progress reports, and the hook
// the commit calls before replacing each file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/error.hpp"

namespace qlm::core {

struct JobControl {
  std::atomic<std::uint64_t> limit{0};  // bytes per second, 0 = none
  std::atomic<bool> paused{false};
  std::atomic<bool> cancel{false};

  void pause() { paused.store(true); }
  void resume() { paused.store(false); }
  void stop() {
    paused.store(false);
    cancel.store(true);
  }
  void set_limit(std::uint64_t bytes_per_second) { limit.store(bytes_per_second); }
};
using JobControlPtr = std::shared_ptr<JobControl>;

JobControlPtr new_job_control();
Status wait_while_paused(const JobControl& control);

namespace progress {
struct Checking {
  std::uint64_t index, count;
  std::string_view file;
};
struct Downloading {
  std::uint64_t index, count, done, total;
  std::string_view file;
};
struct Applying {};
struct Done {};
}  // namespace progress
using Progress = std::variant<progress::Checking, progress::Downloading, progress::Applying, progress::Done>;

// Called on the job's own thread, in order; it cannot stop the job.
using ProgressSink = std::function<void(const Progress&)>;

// Called with each install name just before the commit replaces or moves that file away; an error
// stops the commit, which is then rolled back.
using ReplaceHook = std::function<std::error_code(std::string_view install_name)>;

}  // namespace qlm::core
