/*
 * The Linux side of the platform file operations, built on POSIX calls and `std::filesystem`. Each
 * operation that changes the disk first calls `fault()`, which consults one process-wide `Hooks`
 * object; atomic flags let calls skip its mutex when no hook is set. `File` owns one descriptor.
 * `write_file_flushed`, `write_temporary` and `write_file_atomic` chain create, write, flush,
 * close and rename in that order and delete their partial file on failure. It also finds free
 * space by walking up to an existing folder, probes for a running program through `ETXTBSY`, and
 * turns names into valid UTF-8.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace qlm::platform {

namespace {

// Reads `errno` as it is now, so call it straight after the failing system call.
std::error_code last_error() { return {errno, std::generic_category()}; }

struct Hooks {
  std::mutex mutex;
  // The flags mirror whether each hook is set; they are stored under the mutex and read without
  // it.
  std::atomic<bool> fault_set{false};
  std::atomic<bool> space_set{false};
  testing::FaultHook fault;
  testing::FreeSpaceHook space;
};
Hooks& hooks() {
  // A function-local static, built on first use; its construction is thread-safe.
  static Hooks h;
  return h;
}

// The hook is copied out of the lock so it may itself call file operations.
std::error_code fault(testing::Op op, const fs::path& path, const fs::path& to = {}) {
  Hooks& h = hooks();
  if (!h.fault_set.load(std::memory_order_acquire)) return {};
  testing::FaultHook hook;
  {
    std::lock_guard lock(h.mutex);
    hook = h.fault;
  }
  // The copy can be empty when the hook was cleared between the flag check and the lock; that
  // counts as no fault.
  return hook ? hook(op, path, to) : std::error_code{};
}

}  // namespace

namespace testing {
void set_fault_hook(FaultHook hook) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  // The flag and the hook change under the same lock, so a reader that sees the flag and then
  // locks gets the current hook.
  h.fault_set.store(static_cast<bool>(hook), std::memory_order_release);
  h.fault = std::move(hook);
}
void set_free_space_hook(FreeSpaceHook hook) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.space_set.store(static_cast<bool>(hook), std::memory_order_release);
  h.space = std::move(hook);
}
}  // namespace testing

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // `other` is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::error_code not_regular_file() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "qlm.file"; }
    std::string message(int) const override { return "not a regular file"; }
  };
  static const Category category;
  // Code 1 in its own category, so it compares unequal to every `errno` code.
  return {1, category};
}

qlm::expected<File, std::error_code> File::open_read(const fs::path& path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return qlm::unexpected(last_error());
  // Wrapped at once so every early return below closes the descriptor.
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return qlm::unexpected(last_error());
  // Folders are tested first so they give `EISDIR`; pipes, devices and sockets get
  // `not_regular_file()`.
  if (S_ISDIR(st.st_mode)) return qlm::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return qlm::unexpected(not_regular_file());
  return file;
}

qlm::expected<File, std::error_code> File::create_with(const fs::path& path, FileAccess access, int how) {
  if (auto ec = fault(testing::Op::create, path)) return qlm::unexpected(ec);
  const bool owner_only = access == FileAccess::owner_only;
  // `how` adds `O_TRUNC` or `O_EXCL`. The mode applies only to a newly created file; an existing
  // one keeps its bits.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | how,
                  owner_only ? 0600 : 0644);
  if (fd < 0) return qlm::unexpected(last_error());
  File file(fd, path);
  // Narrows an existing file to 0600 as well; with shared access an existing file's bits are left
  // unchanged.
  if (owner_only && ::fchmod(fd, 0600) != 0) return qlm::unexpected(last_error());
  return file;
}

qlm::expected<File, std::error_code> File::create(const fs::path& path, FileAccess access) {
  return create_with(path, access, O_TRUNC);
}

qlm::expected<File, std::error_code> File::create_new(const fs::path& path, FileAccess access) {
  return create_with(path, access, O_EXCL);
}

qlm::expected<std::size_t, std::error_code> File::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // Returns the count from one successful `read`; 0 is the end of the file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return qlm::unexpected(last_error());
  }
}

std::optional<unsigned> File::permissions() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::error_code File::set_permissions(unsigned bits) {
  if (::fchmod(fd_, static_cast<mode_t>(bits & 07777)) != 0) return last_error();
  return {};
}

std::error_code File::write_all(std::string_view bytes) {
  if (auto ec = fault(testing::Op::write, path_)) return ec;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A short write drops what was written and writes the rest: 10 bytes with 6 written leaves 4
    // for the next `write`.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code File::flush() {
  if (auto ec = fault(testing::Op::flush, path_)) return ec;
  if (::fsync(fd_) != 0) return last_error();
  return {};
}

std::error_code File::close() {
  if (fd_ < 0) return {};
  // The descriptor is gone after close even when it reports an error, so it is never closed twice.
  int rc = ::close(std::exchange(fd_, -1));
  // The descriptor is released either way, so `EINTR` counts as success.
  if (rc != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code rename_replace(const fs::path& from, const fs::path& to) {
  if (auto ec = fault(testing::Op::rename, from, to)) return ec;
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (auto ec = fault(testing::Op::rename, from, to)) return ec;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
  return {};
}

std::error_code remove_file(const fs::path& path) {
  if (auto ec = fault(testing::Op::remove, path)) return ec;
  // `::remove` unlinks a file or a link itself, and removes a folder only when it is empty.
  if (::remove(path.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_empty_folder(const fs::path& path) {
  if (auto ec = fault(testing::Op::remove, path)) return ec;
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_tree(const fs::path& path) {
  if (auto ec = fault(testing::Op::remove_tree, path)) return ec;
  std::error_code ec;
  // `remove_all` gives no error when the path does not exist.
  fs::remove_all(path, ec);
  return ec;
}

std::error_code make_folders(const fs::path& path) {
  if (auto ec = fault(testing::Op::make_folders, path)) return ec;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return ec;
  // create_directories reports success for an existing path that is a file on some paths.
  if (!fs::is_directory(path, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code flush_folder(const fs::path& path) {
  if (auto ec = fault(testing::Op::flush, path)) return ec;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  int rc = ::fsync(fd);
  // Saved before `close`, which may change `errno`.
  int err = errno;
  ::close(fd);
  // File systems that cannot flush a folder answer `EINVAL` or `ENOTSUP`.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return {err, std::generic_category()};
  return {};
}

std::error_code write_file_flushed(const fs::path& path, std::string_view bytes, FileAccess access) {
  auto file = File::create(path, access);
  if (!file) return file.error();
  std::error_code ec = file->write_all(bytes);
  if (!ec) ec = file->flush();
  // `close` always runs, but its error is kept only when nothing failed before it, so the first
  // failure is reported.
  if (std::error_code closed = file->close(); !ec) ec = closed;
  if (ec) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return ec;
}

std::error_code write_temporary(const fs::path& temp, std::string_view bytes, FileAccess access) {
  // unlink removes a link itself; a link planted again before the creation makes it fail, not follow.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return last_error();
  // With `O_EXCL` and `O_NOFOLLOW`, anything that reappears at the name makes the creation fail
  // with `EEXIST`.
  auto file = File::create_new(temp, access);
  if (!file) return file.error();
  std::error_code ec = file->write_all(bytes);
  if (!ec) ec = file->flush();
  if (std::error_code closed = file->close(); !ec) ec = closed;
  if (ec) (void)::unlink(temp.c_str());
  return ec;
}

std::error_code write_file_atomic(const fs::path& path, std::string_view bytes, const fs::path& temp,
                                  FileAccess access) {
  if (auto ec = write_temporary(temp, bytes, access)) return ec;
  if (auto ec = rename_replace(temp, path)) {
    std::error_code ignored;
    // The rename failed, so `path` is untouched and only the temporary is removed.
    fs::remove(temp, ignored);
    return ec;
  }
  // The rename is done: a failure to flush the folder only weakens durability against power loss.
  (void)flush_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

bool is_file_not_folder(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  // `fs::status` follows links; an error or a missing target gives false.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

qlm::expected<std::string, std::error_code> read_file(const fs::path& path, std::uint64_t cap) {
  auto file = File::open_read(path);
  if (!file) return qlm::unexpected(file.error());
  struct stat st {};
  // Rejects an oversized file early, but the read loop still checks the cap: a file of 80 bytes at
  // the time of the `fstat` that grows to 150 still fails against a cap of 100.
  if (::fstat(file->fd(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > cap)
    return qlm::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return qlm::unexpected(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > cap) return qlm::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buffer, *n);
  }
}

qlm::expected<std::uint64_t, std::error_code> volume_free_space(const fs::path& path) {
  Hooks& h = hooks();
  if (h.space_set.load(std::memory_order_acquire)) {
    testing::FreeSpaceHook hook;
    {
      std::lock_guard lock(h.mutex);
      hook = h.space;
    }
    if (hook) {
      // A hook that answers with nothing lets the real volume answer.
      if (auto answer = hook(path)) return *answer;
    }
  }
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return qlm::unexpected(ec);
  for (;;) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0) {
      // Free blocks for unprivileged users times the fragment size: 1000 blocks of 4096 give
      // 4,096,000 bytes.
      return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    }
    // Only a missing path moves one folder up; the root is its own parent, which ends the walk.
    if ((errno != ENOENT && errno != ENOTDIR) || p == p.parent_path()) return qlm::unexpected(last_error());
    p = p.parent_path();
  }
}

bool program_in_use(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO at that name from blocking; without O_CREAT and O_TRUNC nothing changes.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Every other failure (`ENOENT`, `EISDIR`, `EACCES`, …) counts as not running.
  return errno == ETXTBSY;
}

namespace {
// A UTF-8 sequence by its first byte: its length and the range of its second byte (the table of
// well-formed sequences). Length 0: the byte cannot start one.
struct Lead {
  std::size_t length;
  unsigned char lo, hi;
};
// Bytes below 0x80 never reach this; every other byte not matched here gets length 0.
Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}
}  // namespace

// Each maximal ill-formed part becomes one U+FFFD, as the Unicode standard recommends.
std::string path_text(const fs::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    const std::size_t len = lead.length;
    std::size_t j = i + 1;
    // Only the second byte has a lead-specific range; later bytes must be 0x80–0xBF.
    bool ok = len > 0 && j < s.size() && in(byte(j), lead.lo, lead.hi);
    if (ok) {
      ++j;
      while (j < i + len && j < s.size() && in(byte(j), 0x80, 0xBF)) ++j;
      ok = j == i + len;
    }
    if (ok)
      out.append(s, i, len);
    else
      out += "\xEF\xBF\xBD";
    // The ill-formed part ends just before the byte that broke it, and that byte is read again. E0
    // 80 gives a U+FFFD for E0, since 80 is outside A0–BF, then a second one for 80, whose length
    // is 0.
    i = j;
  }
  return out;
}

}  // namespace qlm::platform
