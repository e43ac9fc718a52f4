/*
 * Turns core progress reports into terminal output. operator() dispatches each report by its kind:
 * Downloading reports go to downloading(), which asks speed() for a rate and time left, and the
 * other kinds call finish() before printing a plain line. On a terminal one line is redrawn in
 * place with a carriage return and an erase-to-end-of-line code, and line_open_ records that a
 * newline is still owed. The speed samples, the last file index and the last draw time persist
 * between calls, so one object should see one job's reports in order.
 */
#include "tools/qlm/terminal_progress.hpp"

#include <cmath>
#include <string>
#include <type_traits>

namespace qlm::tools {
namespace {

constexpr auto speed_window = std::chrono::seconds(3);
constexpr auto redraw_every = std::chrono::milliseconds(100);
constexpr int bar_width = 30;

}  // namespace

// Decimal units: 1536000 is divided twice by 1000 to give "1.5 MB". Below 1000 whole bytes are
// shown, as in "999 B", and TB is the largest unit.
std::string human_bytes(double bytes) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000.0 && unit < 4) {
    bytes /= 1000.0;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return buf;
}

// Rounds to whole seconds: 3725.4 gives "1:02:05" and 65 gives "01:05". A negative value, which
// downloading passes when no speed is known yet, gives "--:--".
std::string human_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  auto s = static_cast<std::uint64_t>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return buf;
}

// The oldest sample still inside the window is the reference, and at least two samples are kept.
// With (t, 1 MB) at the front and 5 MB at t+2 s, the rate is 2 MB/s. On the first call the only
// sample is the new one, so zero seconds pass and the rate is 0.
double TerminalProgress::speed(std::uint64_t done) {
  auto now = Clock::now();
  samples_.emplace_back(now, done);
  while (samples_.size() > 2 && now - samples_.front().first > speed_window) samples_.pop_front();
  auto [then, before] = samples_.front();
  double secs = std::chrono::duration<double>(now - then).count();
  if (secs <= 0 || done < before) return 0;
  return static_cast<double>(done - before) / secs;
}

void TerminalProgress::downloading(const core::progress::Downloading& d) {
  double rate = speed(d.done);
  bool new_file = d.index != last_index_;
  last_index_ = d.index;
  if (!tty_) {
    if (new_file)
      std::fprintf(out_, "downloading %llu/%llu %.*s (%s of %s so far)\n",
                   static_cast<unsigned long long>(d.index + 1), static_cast<unsigned long long>(d.count),
                   static_cast<int>(d.file.size()), d.file.data(), human_bytes(static_cast<double>(d.done)).c_str(),
                   human_bytes(static_cast<double>(d.total)).c_str());
    return;
  }
  auto now = Clock::now();
  // Redraws are held to one per 100 ms, except for a new file or a finished one.
  if (!new_file && d.done != d.total && now - last_draw_ < redraw_every) return;
  last_draw_ = now;
  // A total of zero counts as complete, which avoids dividing by zero.
  double fraction = d.total ? static_cast<double>(d.done) / static_cast<double>(d.total) : 1.0;
  int filled = static_cast<int>(fraction * bar_width);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(bar_width - filled), '-');
  double left = rate > 0 ? static_cast<double>(d.total - d.done) / rate : -1;
  std::fprintf(out_, "\r\033[K[%s] %3.0f%%  %s/s  %s left  %llu/%llu %.*s", bar.c_str(), fraction * 100,
               human_bytes(rate).c_str(), human_duration(left).c_str(),
               static_cast<unsigned long long>(d.index + 1), static_cast<unsigned long long>(d.count),
               static_cast<int>(d.file.size()), d.file.data());
  std::fflush(out_);
  line_open_ = true;
}

void TerminalProgress::operator()(const core::Progress& report) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, core::progress::Checking>) {
          if (tty_) {
            std::fprintf(out_, "\r\033[Kchecking %llu/%llu %.*s", static_cast<unsigned long long>(r.index + 1),
                         static_cast<unsigned long long>(r.count), static_cast<int>(r.file.size()), r.file.data());
            std::fflush(out_);
            line_open_ = true;
          } else if (!checking_said_) {
            std::fprintf(out_, "checking %llu files\n", static_cast<unsigned long long>(r.count));
            checking_said_ = true;
          }
        } else if constexpr (std::is_same_v<T, core::progress::Downloading>) {
          downloading(r);
        } else if constexpr (std::is_same_v<T, core::progress::Applying>) {
          finish();
          std::fprintf(out_, "applying\n");
        } else {
          finish();
          std::fprintf(out_, "done\n");
        }
      },
      report);
}

void TerminalProgress::finish() {
  if (line_open_) std::fputc('\n', out_);
  line_open_ = false;
  std::fflush(out_);
}

}  // namespace qlm::tools
