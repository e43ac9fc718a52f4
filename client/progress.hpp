#pragma once
// Turns a job's progress reports into `progress` events for the page. Checking and downloading reports
// come at the core's pace and are thinned to one per 80 ms; applying and done always go out.
#include <chrono>
#include <functional>
#include <string>

#include "core/job.hpp"
#include "shell/host.hpp"

namespace qlm::client {

inline constexpr std::chrono::milliseconds progress_interval{80};

// The `progress` payload: "stage", then the report's fields in the core's order.
using ProgressEvent = shell::Json;
ProgressEvent progress_event(const core::Progress& report);

// What the reporter adds after those keys of checking and downloading reports (applying and done stay bare): `product`, the job's product id, so a page that started while the
// job ran knows whose job it is; and `at`, the milliseconds of the steady clock when the report was taken,
// so the page times the speed by the download and not by when events reach it (a busy machine delivers
// them bunched).

class ProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // The first report always goes out: the last-sent time starts one second back.
  ProgressReporter(shell::Host& host, std::string product, Now now = Clock::now);

  void report_progress(const core::Progress& report);
  core::ProgressSink sink() {
    return [this](const core::Progress& p) { report_progress(p); };
  }

 private:
  shell::Host& host_;
  std::string product_;
  Now now_;
  Clock::time_point last_sent_;
};

}  // namespace qlm::client
