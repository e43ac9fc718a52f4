/*
 * Brings one file into a partial file over repeated HTTP attempts, each resuming from the partial
 * file's current length. `download_resumable` loops: it measures the partial file with
 * `part_length`, sends a request and hands the answer to an `Attempt`. The attempt's `on_head`
 * opens the file for appending (206) or afresh (200), and its `on_body` writes the body in pieces,
 * watching for pause and cancel and pacing itself to `control.limit` through `RateSchedule` and
 * `wait_for_rate`. A `final_error` ends the loop at once; other failures are counted and then
 * retried after a growing sleep.
 */
#include "core/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts attempts in a row that brought no new bytes; an attempt that grows the file past the
// longest length seen so far resets the count to zero.
constexpr int max_failures = 4;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { close(); }

  // Appending never creates: a 206 continues a file that must still be there. A link at the name is
  // refused, never written through.
  std::optional<std::string> open(const fs::path& path, bool append) {
    // Without O_CREAT, an append to a partial file that vanished after it was measured fails with
    // ENOENT and ends the attempt, rather than starting a file in the middle of the stream.
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (append ? O_APPEND : (O_CREAT | O_TRUNC));
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) return errno_text(errno);
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
      // write may take fewer bytes than offered, so the loop sends the rest; a call interrupted by
      // a signal (EINTR) is simply repeated.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  bool is_open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The length of the partial file, and whether there is one. Anything else at its name (a planted
// link, a pipe) is no partial download: it is removed, never followed, and the download starts over.
std::pair<std::uint64_t, bool> part_length(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return {0, false};
  if (!fs::is_regular_file(st)) {
    // A folder is left where it is and reported as no partial file, so the later open fails on it
    // and the download ends with an Io error.
    if (!fs::is_directory(st)) fs::remove(path, ec);
    return {0, false};
  }
  auto size = fs::file_size(path, ec);
  if (ec) return {0, false};
  return {size, true};
}

// Paces bytes against `limit` per second counted from `start`: after 250,000 bytes at a limit of
// 100,000, the next piece is due 2.5 s after `start`. `restart` zeroes the count, so time spent
// paused or under an old limit is never made up in a burst.
struct RateSchedule {
  std::uint64_t limit = 0;
  Clock::time_point start;
  std::uint64_t bytes = 0;

  void restart(std::uint64_t new_limit) {
    limit = new_limit;
    start = Clock::now();
    bytes = 0;
  }
};

// Holds while paused; true when the job was paused (so the caller restarts its rate schedule).
Result<bool> job_check(const JobControl& control) {
  bool was_paused = false;
  for (;;) {
    // Cancel is checked before pause, so a paused job can still be stopped.
    if (control.cancel.load()) return fail(CoreError::stopped());
    if (!control.paused.load()) return was_paused;
    was_paused = true;
    std::this_thread::sleep_for(40ms);
  }
}

// Sleeps until the bytes sent so far are due under the schedule, in steps of at most 50 ms so a stop
// or a new limit is seen promptly.
Status wait_for_rate(RateSchedule& schedule, std::uint64_t bytes, const JobControl& control) {
  schedule.bytes += bytes;
  // Precondition: `limit` is nonzero; `on_body` calls this only when a limit is set.
  auto due = schedule.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                  static_cast<double>(schedule.bytes) / static_cast<double>(schedule.limit)));
  for (;;) {
    auto now = Clock::now();
    if (now >= due) return {};
    // A changed limit returns at once; `on_body` then sees the mismatch on its next piece and
    // restarts the schedule under the new limit.
    if (control.limit.load() != schedule.limit) return {};
    if (control.cancel.load()) return fail(CoreError::stopped());
    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, 50ms));
  }
}

// One attempt's transfer state, shared by the head and body callbacks.
struct Attempt {
  const fs::path& partial;
  std::uint64_t expected;
  const JobControl& control;
  const DownloadReport& report;
  std::uint64_t part_size;

  PartialFile file;
  std::uint64_t written = 0;
  RateSchedule schedule;
  bool refused_range = false;
  std::optional<CoreError> final_error;  // ends the download without a retry

  bool on_head(std::string_view address, const Response& head) {
    // A 206 counts as a continuation only when a Range was sent; a 206 to a request from zero
    // falls through to the last branch and ends the download as a network error.
    if (head.status == 206 && part_size != 0) {
      if (auto err = file.open(partial, true)) return end(CoreError::io("opening a download", *err));
      // `written` counts the whole file, not just this answer, so it can be compared with
      // `expected` directly.
      written = part_size;
    } else if (head.status == 200) {
      if (auto err = file.open(partial, false)) return end(CoreError::io("opening a download", *err));
      written = 0;
    } else if (head.status == 416) {
      // Returns false without a `final_error`: the loop deletes the partial file and retries from
      // zero.
      refused_range = true;
      return false;
    } else {
      return end(CoreError::network(std::string(address) + " answered " + std::to_string(head.status)));
    }
    schedule.restart(control.limit.load());
    return true;
  }

  bool on_body(std::string_view chunk) {
    while (!chunk.empty()) {
      auto paused = job_check(control);
      if (!paused) return end(paused.error());
      if (*paused) schedule.restart(control.limit.load());
      if (control.limit.load() != schedule.limit) schedule.restart(control.limit.load());

      // The chunk is cut into pieces of `download_read_size`, so the rate wait and the pause check
      // happen between pieces.
      auto n = std::min(chunk.size(), download_read_size(schedule.limit));
      auto bytes = chunk.substr(0, n);
      chunk.remove_prefix(n);

      // Counted before writing, so an overlong body is caught before any excess byte reaches the
      // file.
      written += n;
      if (written > expected) {
        file.close();
        std::error_code ignored;
        fs::remove(partial, ignored);
        return end(CoreError::damaged("more bytes than the list says"));
      }
      if (auto err = file.write(bytes)) return end(CoreError::io("writing a download", *err));
      report(written);
      if (schedule.limit != 0) {
        if (auto waited = wait_for_rate(schedule, n, control); !waited) return end(waited.error());
      }
    }
    return true;
  }

  bool end(CoreError error) {
    final_error = std::move(error);
    return false;
  }
};

}  // namespace

std::size_t download_read_size(std::uint64_t limit) {
  if (limit == 0) return download_buffer_size;
  // About a tenth of a second's worth per piece: a limit of 100,000 gives 10,000; 2,000 gives 512;
  // 1,000,000 gives 65,536.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit / 10, 512, download_buffer_size));
}

Status download_resumable(Agent& agent, std::string_view address, const fs::path& partial, std::uint64_t expected,
                          const JobControl& control, const DownloadReport& report) {
  std::uint64_t best = 0;
  int failures = 0;
  std::string last_failure;

  for (;;) {
    if (auto checked = job_check(control); !checked) return fail(checked.error());

    auto [part_size, exists] = part_length(partial);
    // A partial file longer than the list says cannot be resumed; it is removed, and a failed
    // removal ends the download.
    if (part_size > expected) {
      std::error_code ec;
      fs::remove(partial, ec);
      if (ec) return fail(CoreError::io("clearing a partial download", ec.message()));
      part_size = 0;
      exists = false;
    }
    report(part_size);
    // `exists` is required: with `expected` 0 and no file on disk, a request is still made so that
    // an empty file gets created.
    if (exists && part_size == expected) return {};

    Request request;
    request.address = std::string(address);
    request.open_ended = true;
    if (part_size != 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(part_size) + "-");

    Attempt attempt{partial, expected, control, report, part_size};
    Callbacks callbacks;
    callbacks.on_head = [&](const Response& head) { return attempt.on_head(address, head); };
    callbacks.on_body = [&](std::string_view chunk) { return attempt.on_body(chunk); };
    Exchange exchange = send(agent, request, callbacks);
    // Recorded before closing: it tells whether an answer head was accepted.
    bool opened = attempt.file.is_open();
    attempt.file.close();

    if (attempt.final_error) return fail(std::move(*attempt.final_error));

    bool progress = false;
    if (attempt.refused_range) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      last_failure = "the server refused the range";
    } else if (!opened) {
      // No usable answer began: a transport failure before or during the head.
      last_failure = exchange.failed() ? exchange.error : "the connection closed early";
    } else if (exchange.failed()) {
      last_failure = exchange.error;
      // Progress is measured from the disk here, because the transfer broke partway through the
      // body.
      auto length = part_length(partial).first;
      progress = length > best;
      best = std::max(best, length);
    } else if (attempt.written == expected) {
      return {};
    } else {
      last_failure = "the connection closed early";
      progress = attempt.written > best;
      best = std::max(best, attempt.written);
    }

    // An attempt that made progress is retried at once, without a sleep.
    if (progress) {
      failures = 0;
      continue;
    }
    if (++failures == max_failures) return fail(CoreError::network(std::string(address) + ": " + last_failure));
    // Sleeps 150, 300 and 450 ms after the first three failures; the fourth ends the download.
    std::this_thread::sleep_for(150ms * failures);
  }
}

}  // namespace qlm::core
