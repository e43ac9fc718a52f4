/*
 * Maps each progress report to a JSON payload and emits it through the host. Checking and
 * downloading reports that come less than the interval after the last sent event are dropped.
 */
#include "client/progress.hpp"

#include <type_traits>

namespace qlm::client {

using shell::Json;

ProgressEvent progress_event(const core::Progress& report) {
  return std::visit(
      [](const auto& r) -> ProgressEvent {
        using T = std::decay_t<decltype(r)>;
        Json e = Json::object();
        // Each branch writes the stage first, then the report's fields; any variant kind not named
        // here goes out as done.
        if constexpr (std::is_same_v<T, core::progress::Checking>) {
          e["stage"] = "checking";
          e["file"] = std::string(r.file);
          e["index"] = r.index;
          e["count"] = r.count;
        } else if constexpr (std::is_same_v<T, core::progress::Downloading>) {
          e["stage"] = "downloading";
          e["file"] = std::string(r.file);
          e["index"] = r.index;
          e["count"] = r.count;
          e["done"] = r.done;
          e["total"] = r.total;
        } else if constexpr (std::is_same_v<T, core::progress::Applying>) {
          e["stage"] = "applying";
        } else {
          e["stage"] = "done";
        }
        return e;
      },
      report);
}

ProgressReporter::ProgressReporter(shell::Host& host, std::string product, Now now)
    : host_(host), product_(std::move(product)), now_(std::move(now)), last_sent_(now_() - std::chrono::seconds(1)) {}

void ProgressReporter::report_progress(const core::Progress& report) {
  const bool frequent = std::holds_alternative<core::progress::Checking>(report) ||
                        std::holds_alternative<core::progress::Downloading>(report);
  const auto at = now_();
  // Only frequent reports are thinned: a checking report 30 ms after the last event is dropped,
  // while an applying report at that moment still goes out.
  if (frequent && at - last_sent_ < progress_interval) return;
  ProgressEvent event = progress_event(report);
  if (frequent) {
    event["product"] = product_;
    // Milliseconds since the steady clock's epoch, so only the differences between events mean
    // anything to the page.
    event["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  }
  host_.emit("progress", event);
  // The window starts when the event has gone out, so the page never gets two closer than the interval
  // however long the emit took.
  last_sent_ = now_();
}

}  // namespace qlm::client
