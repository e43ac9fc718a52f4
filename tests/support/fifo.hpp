#pragma once
// A named pipe where the launcher expects one of its files, and a guard for readers that would wait on
// it for a writer that never comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <utility>

namespace qlm::test {

inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ::mkfifo(path.c_str(), 0600);
}

// Runs `read` on a thread and gives its result, or none when it still waits long after it should have
// ended: the pipe's write end is then opened and closed so the reader sees the end and the test fails
// rather than hangs.
template <class Read>
auto read_without_blocking(const std::filesystem::path& fifo, Read read)
    -> std::optional<decltype(read())> {
  auto done = std::async(std::launch::async, std::move(read));
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
  for (;;) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
  }
  (void)done.get();
  return std::nullopt;
}

}  // namespace qlm::test
