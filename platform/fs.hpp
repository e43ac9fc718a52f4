#pragma once
// File operations the install engine relies on for crash safety: renames over a file, flushes to the
// disk, deletions, the free space of a volume and the test whether a program is running. Every
// operation that changes the disk first asks the test fault hook, so tests (which run as root, where
// permissions cannot make anything fail) can make any single step fail.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/expected.hpp"

namespace qlm::platform {

namespace fs = std::filesystem;

// Who may read a file that is created: everyone (0644), or its owner only (0600; an existing file is
// narrowed to that, so a secret never sits in a file others can read).
enum class FileAccess { shared, owner_only };

// A file descriptor with one owner. Reads and writes retry on EINTR and short counts.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a file of ours for reading without ever waiting: a named pipe or a device at the name would
  // block the open or the reads, so anything but a regular file is refused (`not_regular_file`; a
  // folder gives EISDIR). Links are followed.
  static qlm::expected<File, std::error_code> open_read(const fs::path& path);
  // Created, or emptied when it exists. A link at the name is refused (ELOOP), never followed: in a
  // folder others can write to, a planted link would make us overwrite its target.
  static qlm::expected<File, std::error_code> create(const fs::path& path,
                                                     FileAccess access = FileAccess::shared);
  // Created only when nothing, not even a link, exists at the name (EEXIST otherwise).
  static qlm::expected<File, std::error_code> create_new(const fs::path& path,
                                                         FileAccess access = FileAccess::shared);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Bytes read, 0 at the end of the file.
  qlm::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  std::error_code write_all(std::string_view bytes);
  // The file's permission bits (07777), none when they cannot be read.
  std::optional<unsigned> permissions() const;
  std::error_code set_permissions(unsigned bits);
  // Flushes the file's data and size to the disk.
  std::error_code flush();
  std::error_code close();

 private:
  File(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  static qlm::expected<File, std::error_code> create_with(const fs::path& path, FileAccess access, int how);
  int fd_ = -1;
  fs::path path_;  // only for the test fault hook
};

// Renames `from` to `to`, replacing an existing file at `to`.
std::error_code rename_replace(const fs::path& from, const fs::path& to);
// Renames `from` to `to` only when nothing exists at `to`.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to);
// Deletes one file, link or empty folder.
std::error_code remove_file(const fs::path& path);
// Deletes a folder only when it is empty; never a file or a link.
std::error_code remove_empty_folder(const fs::path& path);
// Deletes the path with everything under it; links are removed, never followed. Missing is success.
std::error_code remove_tree(const fs::path& path);
// Creates the folder with every missing folder above it; existing folders are no error.
std::error_code make_folders(const fs::path& path);
// Flushes a folder's entries (renames, creations, deletions in it) to the disk. File systems that
// cannot flush a folder count as success.
std::error_code flush_folder(const fs::path& path);

// Creates or empties the file, writes `bytes` and flushes them to the disk; on failure the file is
// deleted again.
std::error_code write_file_flushed(const fs::path& path, std::string_view bytes,
                                   FileAccess access = FileAccess::shared);

// Writes a temporary file: whatever is at the name (a leftover, a planted link) is deleted without
// being followed, then the file is created exclusively, written and flushed; on failure it is deleted.
std::error_code write_temporary(const fs::path& temp, std::string_view bytes,
                                FileAccess access = FileAccess::shared);

// Writes `bytes` to `temp` (as `write_temporary` does), flushes it, renames it over `path` and flushes the folder: a reader sees
// the old file or the new one, never a mix. On every failure `temp` is deleted and `path` is untouched
// unless the final rename already happened.
std::error_code write_file_atomic(const fs::path& path, std::string_view bytes, const fs::path& temp,
                                  FileAccess access = FileAccess::shared);
inline std::error_code write_file_atomic(const fs::path& path, std::string_view bytes,
                                         FileAccess access = FileAccess::shared) {
  fs::path temp = path;
  temp += ".tmp";
  return write_file_atomic(path, bytes, temp, access);
}

// Something that is not a folder exists at the path, links followed.
bool is_file_not_folder(const fs::path& path);

// The error of reading something that is not a regular file (a named pipe, a device, a socket).
std::error_code not_regular_file();

// The whole of a file, opened as `File::open_read` does; the size is capped so a hostile file cannot
// exhaust memory (EFBIG beyond it).
qlm::expected<std::string, std::error_code> read_file(const fs::path& path, std::uint64_t cap);

// Bytes available to the calling user on the volume that holds `path` (which need not exist yet: the
// nearest existing folder above it is asked).
qlm::expected<std::uint64_t, std::error_code> volume_free_space(const fs::path& path);

// Whether a program is executing the file at `path`: a running executable cannot be opened for
// writing (ETXTBSY). Missing files, folders and any other failure count as not running. Nothing is
// created, emptied or written.
bool program_in_use(const fs::path& path);

// A file or folder name as text: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

// Test hooks. Production code never sets them.
namespace testing {

enum class Op { rename, remove, remove_tree, make_folders, create, write, flush };

// Asked before each operation with its path (`to` is the target of a rename, empty otherwise); a
// non-zero error makes the operation fail with it without touching the disk.
using FaultHook = std::function<std::error_code(Op op, const fs::path& path, const fs::path& to)>;
// Answers a free-space query in place of the volume; none lets the volume answer.
using FreeSpaceHook =
    std::function<std::optional<qlm::expected<std::uint64_t, std::error_code>>(const fs::path& path)>;

void set_fault_hook(FaultHook hook);
void set_free_space_hook(FreeSpaceHook hook);

// Sets a hook for the life of a scope.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) { set_fault_hook(std::move(hook)); }
  ~ScopedFaultHook() { set_fault_hook(nullptr); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};
class ScopedFreeSpace {
 public:
  explicit ScopedFreeSpace(FreeSpaceHook hook) { set_free_space_hook(std::move(hook)); }
  ~ScopedFreeSpace() { set_free_space_hook(nullptr); }
  ScopedFreeSpace(const ScopedFreeSpace&) = delete;
  ScopedFreeSpace& operator=(const ScopedFreeSpace&) = delete;
};

}  // namespace testing
}  // namespace qlm::platform
