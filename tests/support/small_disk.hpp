#pragma once
// A small tmpfs mounted over a test's folder for the life of a test: a disk that fills up or turns
// read-only on demand, where permissions cannot stop a root test from writing. Mounting needs root;
// `mounted()` says whether it worked.
#include <cstddef>
#include <filesystem>

namespace qlm::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Writes a filler file until the disk has no space left.
  void fill();
  // Mounts the disk again read-only, keeping what it holds.
  bool make_read_only();

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace qlm::test
