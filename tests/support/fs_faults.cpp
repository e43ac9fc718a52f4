/*
 * Installs a hook on the platform's file operations while this object lives. Each call counts its
 * kind under `mutex_`, then checks the rules in the order they were added: the first match makes
 * that call fail with its error.
 */
#include "tests/support/fs_faults.hpp"

namespace qlm::test {

FsFaults::FsFaults() {
  platform::testing::set_fault_hook([this](Op op, const std::filesystem::path& path,
                                           const std::filesystem::path& to) { return check(op, path, to); });
}

// Clears the hook, so later tests run without faults.
FsFaults::~FsFaults() { platform::testing::set_fault_hook(nullptr); }

FsFaults& FsFaults::fail_nth(Op op, int n, std::errc error) {
  std::lock_guard lock(mutex_);
  // Stored as an absolute count: with 3 seen and n = 1, the 4th call fails.
  rules_.push_back({op, counts_[op] + n, {}, error});
  return *this;
}

FsFaults& FsFaults::fail_matching(Op op, std::string suffix, std::errc error) {
  std::lock_guard lock(mutex_);
  rules_.push_back({op, 0, std::move(suffix), error});
  return *this;
}

int FsFaults::count(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

std::error_code FsFaults::check(Op op, const std::filesystem::path& path, const std::filesystem::path& to) {
  std::lock_guard lock(mutex_);
  const int n = ++counts_[op];
  for (const auto& rule : rules_) {
    if (rule.op != op) continue;
    const auto& subject = op == Op::rename ? to : path;
    // A non-zero `nth` matches one count only; otherwise the suffix is matched, and for a rename
    // that is the target's.
    const bool hit = rule.nth ? rule.nth == n : subject.native().ends_with(rule.suffix);
    if (hit) return std::make_error_code(rule.error);
  }
  return {};
}

}  // namespace qlm::test
