#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>

namespace qlm::shell {
namespace {

std::string fresh_name() { return "qlm-test." + std::to_string(::getpid()) + "." + std::to_string(std::random_device{}()); }

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Handover> handovers;
  void add(Handover h) {
    std::lock_guard l(m);
    handovers.push_back(std::move(h));
    cv.notify_all();
  }
};

TEST(SingleInstance, SecondCopyHandsOverItsArgumentsWhole) {
  const std::string name = fresh_name();
  auto first = claim_instance(name, {{"/first"}, "/"});
  ASSERT_TRUE(first) << first.error();
  auto& server = std::get<std::unique_ptr<InstanceServer>>(*first);
  Received got;
  server->serve([&](Handover h) { got.add(std::move(h)); });

  const Handover mine{{"/usr/bin/qlm", "two words", "", "ünïcødé 名前", "--adopt", "line\nbreak"}, "/tmp/a b"};
  auto second = claim_instance(name, mine);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*second));
  // The second copy is told to end only after the owner took the hand-over.
  std::lock_guard l(got.m);
  ASSERT_EQ(got.handovers.size(), 1u);
  EXPECT_EQ(got.handovers[0].args, mine.args);
  EXPECT_EQ(got.handovers[0].cwd, mine.cwd);
}

TEST(SingleInstance, NameIsFreeAgainOnceTheOwnerStops) {
  const std::string name = fresh_name();
  auto first = claim_instance(name, {{"/a"}, "/"});
  ASSERT_TRUE(first);
  std::get<std::unique_ptr<InstanceServer>>(*first)->stop();
  auto next = claim_instance(name, {{"/a"}, "/"});
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*next));
}

TEST(SingleInstance, SimultaneousStartsMakeOneOwner) {
  const std::string name = fresh_name();
  std::vector<std::thread> threads;
  std::mutex m;
  std::vector<std::unique_ptr<InstanceServer>> owners;
  Received got;
  int forwarded = 0;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto c = claim_instance(name, {{"/copy", std::to_string(i)}, "/"});
      std::lock_guard l(m);
      ASSERT_TRUE(c) << c.error();
      if (auto* s = std::get_if<std::unique_ptr<InstanceServer>>(&*c)) {
        (*s)->serve([&](Handover h) { got.add(std::move(h)); });
        owners.push_back(std::move(*s));
      } else {
        ++forwarded;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(owners.size(), 1u);
  EXPECT_EQ(forwarded, 5);
}

TEST(SingleInstance, AnotherUsersCopyIsNeitherTrustedNorServed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a copy as another user";
  const std::string name = fresh_name();
  auto first = claim_instance(name, {{"/first"}, "/"});
  ASSERT_TRUE(first);
  Received got;
  std::get<std::unique_ptr<InstanceServer>>(*first)->serve([&](Handover h) { got.add(std::move(h)); });
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto c = claim_instance(name, {{"/other", "secret"}, "/"});
    // The owner belongs to root: the copy must not hand its arguments over.
    ::_exit(!c ? 0 : std::holds_alternative<Forwarded>(*c) ? 1 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::lock_guard l(got.m);
  EXPECT_TRUE(got.handovers.empty());
}

}  // namespace
}  // namespace qlm::shell
