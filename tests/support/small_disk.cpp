/*
 * Mounts a size-limited tmpfs over a folder and detaches it on destruction; fill and
 * make_read_only turn it into a full or a read-only disk. A failed mount is recorded with its
 * reason instead of thrown, so tests can skip or fail.
 */
#include "tests/support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace qlm::test {

SmallDisk::SmallDisk(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
  std::filesystem::create_directories(at);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) refusal_ = std::strerror(errno);
}

bool small_disks_required() {
  const char* ci = std::getenv("QLM_CI");
  // The variable must be set and neither empty nor "0": "1" counts, while "" and "0" do not.
  return ci && *ci && std::string_view(ci) != "0";
}

SmallDisk::~SmallDisk() {
  // A lazy detach unmounts even while files inside are still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // Whatever room a block did not fit in, byte by byte.
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
}

bool SmallDisk::make_read_only() {
  return mounted_ &&
         ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

}  // namespace qlm::test
