/*
 * Tests for claiming the single instance: `claim_instance` either makes the caller the owner,
 * giving an `InstanceServer`, or hands its `Handover` (arguments and working folder) to the
 * current owner and gives `Forwarded`. The owner passes hand-overs to the callback given to
 * `serve`, and any that arrive earlier are queued until then. `stop` frees the name, and
 * `hold_until_exit` keeps it held until the owner's process ends. `instance_dir` chooses the
 * meeting folder: the runtime folder when it is usable and private, otherwise the user's cache
 * folder. `Received` collects the hand-overs, which the owner may deliver on another thread.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "tests/support/scoped_env.hpp"

namespace qlm::shell {
namespace {

namespace fs = std::filesystem;

// A private meeting folder per test, removed at the end.
struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/qlm-instance-XXXXXX";
    // mkdtemp replaces the six X's with a unique suffix and creates the folder, so tests running
    // at once never share a name.
    path = ::mkdtemp(tmpl);
  }
  ~Dir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even when the folder is already
    // gone.
    fs::remove_all(path, ec);
  }
  // Lets a `Dir` be passed wherever `claim_instance` or `instance_dir` takes a path.
  operator const fs::path&() const { return path; }
};

// Filled from `serve`'s callback; the mutex guards `handovers` against the test thread reading it.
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

// A later copy in `dir` hands `mine` over whole, and is told to end only once the owner (serving into
// `got`) has taken it.
void expect_handed_over(const fs::path& dir, const Handover& mine, Received& got) {
  // Uses the default wait, so a slow owner is waited for rather than being taken as missing.
  auto second = claim_instance(dir, mine);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*second));
  // Checking the count right after `claim_instance` returns relies on the later copy being
  // answered only after the owner's callback has stored the hand-over.
  std::lock_guard l(got.m);
  ASSERT_EQ(got.handovers.size(), 1u);
  EXPECT_EQ(got.handovers[0].args, mine.args);
  EXPECT_EQ(got.handovers[0].cwd, mine.cwd);
}

TEST(SingleInstance, SecondCopyHandsOverItsArgumentsWhole) {
  Dir name;
  auto first = claim_instance(name, {{"/first"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  auto& server = std::get<std::unique_ptr<InstanceServer>>(*first);
  Received got;
  server->serve([&](Handover h) { got.add(std::move(h)); });

  // An empty argument, spaces, non-ASCII text and a newline all have to arrive unsplit and in
  // order.
  const Handover mine{{"/usr/bin/qlm", "two words", "", "ünïcødé 名前", "--adopt", "line\nbreak"}, "/tmp/a b"};
  expect_handed_over(name, mine, got);
}

TEST(SingleInstance, NameIsFreeAgainOnceTheOwnerStops) {
  Dir name;
  auto first = claim_instance(name, {{"/a"}, "/"});
  ASSERT_TRUE(first);
  std::get<std::unique_ptr<InstanceServer>>(*first)->stop();
  // A zero wait means the name must be free at once after `stop`, with no stale owner left to wait
  // out.
  auto next = claim_instance(name, {{"/a"}, "/"}, std::chrono::milliseconds(0));
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*next));
}

TEST(SingleInstance, SimultaneousStartsMakeOneOwner) {
  Dir name;
  std::vector<std::thread> threads;
  std::mutex m;
  std::vector<std::unique_ptr<InstanceServer>> owners;
  Received got;
  int forwarded = 0;
  for (int i = 0; i < 6; ++i) {
    // Each thread claims outside the lock, so the six claims really race; the lock only guards
    // `owners` and `forwarded`.
    threads.emplace_back([&, i] {
      auto c = claim_instance(name, {{"/copy", std::to_string(i)}, "/"});
      std::lock_guard l(m);
      // A failing ASSERT here only returns from this thread's lambda.
      ASSERT_TRUE(c) << c.error().message;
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
  // Six starts give one owner and five copies that forward: 1 + 5 = 6.
  EXPECT_EQ(forwarded, 5);
}

TEST(SingleInstance, AnotherUsersCopyIsNeitherTrustedNorServed) {
  // Changing to another user id needs root.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a copy as another user";
  Dir name;
  auto first = claim_instance(name, {{"/first"}, "/"});
  ASSERT_TRUE(first);
  Received got;
  std::get<std::unique_ptr<InstanceServer>>(*first)->serve([&](Handover h) { got.add(std::move(h)); });
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is set first, because after setuid the process can no longer change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto c = claim_instance(name, {{"/other", "secret"}, "/"}, std::chrono::milliseconds(200));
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

TEST(SingleInstance, HandOversBeforeServingAreQueuedInOrder) {
  // The owner takes hand-overs while its window is still being made, and gives them once it serves.
  Dir name;
  auto first = claim_instance(name, {{"/first"}, "/"});
  ASSERT_TRUE(first);
  auto& server = std::get<std::unique_ptr<InstanceServer>>(*first);
  for (const char* arg : {"one", "two"}) {
    // The owner has not called `serve` yet, but these copies still count as forwarded.
    auto c = claim_instance(name, {{"/copy", arg}, "/"}, std::chrono::milliseconds(0));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_TRUE(std::holds_alternative<Forwarded>(*c));
  }
  Received got;
  server->serve([&](Handover h) { got.add(std::move(h)); });
  auto third = claim_instance(name, {{"/copy", "three"}, "/"});
  ASSERT_TRUE(third && std::holds_alternative<Forwarded>(*third));
  std::lock_guard l(got.m);
  // The two queued hand-overs come first in their order, then the live one.
  ASSERT_EQ(got.handovers.size(), 3u);
  EXPECT_EQ(got.handovers[0].args[1], "one");
  EXPECT_EQ(got.handovers[1].args[1], "two");
  EXPECT_EQ(got.handovers[2].args[1], "three");
}

TEST(SingleInstance, AnEndingOwnerIsWaitedForNeverRunBeside) {
  Dir name;
  // The owner is another process whose window closed: it takes no more hand-overs but is still ending.
  int ready[2], end[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(end), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(end[1]);
    auto c = claim_instance(name, {{"/first"}, "/"});
    if (!c || !std::holds_alternative<std::unique_ptr<InstanceServer>>(*c)) ::_exit(1);
    std::get<std::unique_ptr<InstanceServer>>(*c)->hold_until_exit();
    char b = 1;
    // A read returning 0 at end-of-file is the normal way out; only an error exits with 2.
    if (::write(ready[1], &b, 1) != 1 || ::read(end[0], &b, 1) < 0) ::_exit(2);
    ::_exit(0);
  }
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  auto impatient = claim_instance(name, {{"/second"}, "/"}, std::chrono::milliseconds(100));
  // With 100 ms of patience the claim fails and reports `owner_running` instead of making a second
  // owner beside the ending one.
  ASSERT_FALSE(impatient);
  EXPECT_TRUE(impatient.error().owner_running) << impatient.error().message;

  auto waiting = std::async(std::launch::async, [&] { return claim_instance(name, {{"/second"}, "/"}); });
  // Without a limit the claim is still waiting after 200 ms.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ::close(end[1]);  // the owner's process ends
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Once the old owner's process has ended, the waiting claim takes the name.
  auto claim = waiting.get();
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*claim));
  // `end[1]` is already closed above.
  for (int fd : {ready[0], ready[1], end[0]}) ::close(fd);
}

TEST(SingleInstance, MeetingFolderIsPrivateToTheUser) {
  Dir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  fs::create_directory(runtime.path / "open.app");
  // Gives the folder mode 0777; `instance_dir` must still hand it back as 0700.
  fs::permissions(runtime.path / "open.app", fs::perms::all);
  // A link to a shared folder must be refused rather than followed.
  fs::create_directory_symlink("/tmp", runtime.path / "linked.app");
  auto made = instance_dir("new.app");
  auto opened = instance_dir("open.app");
  auto linked = instance_dir("linked.app");
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(opened) << opened.error();
  for (const auto& dir : {*made, *opened}) {
    struct stat st{};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    // The 07777 mask also checks the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  EXPECT_FALSE(linked);
  // A name that climbs out of the runtime folder, and an empty name, are both refused.
  EXPECT_FALSE(instance_dir("../up"));
  EXPECT_FALSE(instance_dir(""));
}

// A runtime folder that cannot serve counts as none: every copy meets in the cache folder instead, so a
// second copy still hands over rather than opening beside the first.
TEST(SingleInstance, AnUnusableRuntimeFolderMeansTheCacheFolder) {
  Dir home;
  auto folder = [&](const char* name, fs::perms perms) {
    fs::path p = home.path / name;
    fs::create_directory(p);
    fs::permissions(p, perms);
    return p;
  };
  const fs::path good = folder("good", fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<fs::path()> make;
  };
  const Case cases[] = {
      {"a file",
       [&] {
         std::ofstream(home.path / "file") << "x";
         return home.path / "file";
       }},
      {"missing", [&] { return home.path / "missing"; }},
      {"another user's",
       [&] {
         fs::path p = folder("theirs", fs::perms::owner_all);
         // chown to another user works only as root; ADD_FAILURE records the failure and lets the
         // case run on.
         if (::chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         return p;
       }},
      {"open to others", [&] { return folder("open", fs::perms::all); }},
      {"no permission", [&] { return folder("closed", fs::perms::none); }},
      {"a link",
       [&] {
         fs::create_directory_symlink(good, home.path / "link");
         return home.path / "link";
       }},
      {"a link, with a slash", [&] { return (home.path / "link").string() + "/"; }},
  };
  test::ScopedEnv cache_home("XDG_CACHE_HOME", (home.path / "cache").string());
  int n = 0;
  for (const auto& c : cases) {
    // A different app per case, so no case meets the owner left over from an earlier one.
    const std::string app = "unusable" + std::to_string(++n) + ".app";
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.make().string());
    auto dir = instance_dir(app);
    ASSERT_TRUE(dir) << c.what << ": " << dir.error();
    // Every unusable runtime folder leads to `<cache>/<app>`.
    EXPECT_EQ(*dir, home.path / "cache" / app) << c.what;
    auto first = claim_instance(*dir, Handover{{"/usr/bin/qlm"}, "/"});
    ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<InstanceServer>>(*first)) << c.what;
    // `instance_dir` is asked again, so both copies have to arrive at the same folder on their
    // own.
    auto second = claim_instance(*instance_dir(app), Handover{{"/usr/bin/qlm", "again"}, "/"});
    ASSERT_TRUE(second) << c.what << ": " << second.error().message;
    EXPECT_TRUE(std::holds_alternative<Forwarded>(*second)) << c.what;
  }
}

// A deep cache folder makes the socket's path longer than a socket address holds: the copies still meet.
TEST(SingleInstance, ADeepCacheFolderStillMakesOneOwner) {
  Dir home;
  // Two 60-character folders under the temporary home make the socket path longer than `sun_path`.
  const fs::path cache = home.path / std::string(60, 'c') / std::string(60, 'c');
  test::ScopedEnv cache_home("XDG_CACHE_HOME", cache.string());
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string app = "deep.app";
  // Makes sure the case really goes past the socket address's limit before anything is claimed.
  ASSERT_GT((cache / app / "instance.sock").native().size(), sizeof(sockaddr_un::sun_path));
  auto dir = instance_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, cache / app);
  auto first = claim_instance(*dir, {{"/usr/bin/qlm"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  auto& server = std::get<std::unique_ptr<InstanceServer>>(*first);
  Received got;
  server->serve([&](Handover h) { got.add(std::move(h)); });
  expect_handed_over(*instance_dir(app), {{"/usr/bin/qlm", "--adopt", "/games/q"}, "/home/me"}, got);
  // Once the owner has gone, the next copy owns the name again.
  server->stop();
  // After `stop`, a zero-wait claim owns the deep name again.
  auto next = claim_instance(*dir, {{"/usr/bin/qlm"}, "/"}, std::chrono::milliseconds(0));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*next));
}

TEST(SingleInstance, WithoutARuntimeFolderTheMeetingFolderIsTheUsersOwnNeverShared) {
  Dir cache;
  // The process id keeps concurrent runs from using the same app name.
  const std::string app = "squat-" + std::to_string(::getpid()) + ".app";
  // Another local user made the shared folder a copy once fell back to, before this user's first start.
  const fs::path shared = fs::path("/tmp") / (app + "-" + std::to_string(::getuid()));
  fs::create_directory(shared);
  // As root the folder is handed to another user; otherwise it is this user's own, and it must
  // still not be chosen.
  if (::getuid() == 0) (void)::chown(shared.c_str(), 65534, 65534);
  std::optional<qlm::expected<fs::path, std::string>> dir;
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv cache_home("XDG_CACHE_HOME", (cache.path / "cache").string());
    dir = instance_dir(app);
  }
  // Removed before the assertions, so a failing ASSERT does not leave it behind in /tmp.
  fs::remove_all(shared);
  ASSERT_TRUE(*dir) << dir->error();
  EXPECT_EQ(**dir, cache.path / "cache" / app);
  struct stat st{};
  ASSERT_EQ(::lstat((*dir)->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The chosen folder belongs to this user and no one else.
  EXPECT_EQ(st.st_uid, ::getuid());
  auto claim = claim_instance(**dir, Handover{{"/usr/bin/qlm"}, "/"});
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*claim));
}

}  // namespace
}  // namespace qlm::shell
