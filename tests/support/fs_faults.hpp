#pragma once
// Makes chosen file operations fail while it lives, through the platform layer's test hook. Tests run
// as root, where permissions cannot make a rename or a flush fail.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"

namespace qlm::test {

class FsFaults {
 public:
  using Op = platform::testing::Op;

  FsFaults();
  ~FsFaults();
  FsFaults(const FsFaults&) = delete;
  FsFaults& operator=(const FsFaults&) = delete;

  // Fails the nth operation of this kind counted from now (1 is the next one), once.
  FsFaults& fail_nth(Op op, int n, std::errc error = std::errc::io_error);
  // Fails every operation of this kind whose path ends with `suffix`; for a rename, whose target does.
  FsFaults& fail_matching(Op op, std::string suffix, std::errc error = std::errc::io_error);
  // How many operations of this kind were asked for since this was made (failed ones included).
  int count(Op op) const;

 private:
  struct Rule {
    Op op;
    int nth = 0;  // 0: by suffix
    std::string suffix;
    std::errc error;
  };
  std::error_code check(Op op, const std::filesystem::path& path, const std::filesystem::path& to);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::map<Op, int> counts_;
};

}  // namespace qlm::test
