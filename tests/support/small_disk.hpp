#pragma once
// A small tmpfs mounted over a test's folder for the life of a test: a disk that fills up or turns
// read-only on demand, where permissions cannot stop a root test from writing. Mounting needs root;
// `mounted()` says whether it worked.
#include <cstddef>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace qlm::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed; empty when it worked.
  const std::string& refusal() const { return refusal_; }
  // Writes a filler file until the disk has no space left.
  void fill();
  // Mounts the disk again read-only, keeping what it holds.
  bool make_read_only();

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string refusal_;
};

// Where a small disk cannot be mounted its tests cannot run. On a newcomer's machine that is a skip; where
// QLM_CI is set (CI runs as root), these tests are the only evidence for what they cover, so it is a
// failure.
bool small_disks_required();

}  // namespace qlm::test

// Ends the calling test when `disk` is not mounted: skipped, or failed in CI.
#define QLM_NEED_SMALL_DISK(disk)                                                                       \
  if (!(disk).mounted()) {                                                                              \
    if (::qlm::test::small_disks_required())                                                            \
      GTEST_FAIL() << "no tmpfs could be mounted (" << (disk).refusal() << "), and CI needs this test"; \
    GTEST_SKIP() << "no tmpfs can be mounted here (" << (disk).refusal() << "; needs root)";            \
  }
