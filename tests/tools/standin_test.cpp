// `qlm-standin` run as a child process: the download files, the web site's release notes and the
// account service from a script, all on its one port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/http.hpp"
#include "core/product.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef QLM_STANDIN_TOOL
// The tool until it is dropped; its standard output and error go to files of `dir`.
class Standin {
 public:
  Standin(const fs::path& dir, std::vector<std::string> args) : out_(dir / "out.txt"), err_(dir / "err.txt") {
    args.insert(args.begin(), QLM_STANDIN_TOOL);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, QLM_STANDIN_TOOL, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The address it printed, or empty when it ended first.
  std::string base() {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      const std::string out = test::read_file(out_);
      if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return {};
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  // Exit code after a SIGTERM (or after it ended by itself).
  int stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string err() const { return test::read_file(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
};
#endif

TEST(Standin, ServesFilesReleaseNotesAndScriptedAccountAnswersOnOnePort) {
#ifndef QLM_STANDIN_TOOL
  GTEST_SKIP() << "qlm-standin is built in dev builds only";
#else
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  test::TempDir dir;
  test::write_file(dir / "root/files/abc.zst", "packed bytes");
  test::write_file(dir / "root/news-racing.json", R"({"releases":["from the root"]})");
  test::write_file(dir / "news/news-racing.json", R"({"releases":[{"version":"2.1.0"}],"extra":1})");
  test::write_file(dir / "accounts.json", R"({
    "/account/game_login": [
      {"status": 200, "json": {"ok": true, "pass": "e30.sig", "refresh": "r-1", "account": {"handle": "mira"}}},
      {"status": 401, "json": {"ok": false, "error": "Wrong password."}}
    ]})");
  Standin standin(dir.path(), {"--root", (dir / "root").string(), "--news", (dir / "news").string(),
                               "--accounts", (dir / "accounts.json").string()});
  const std::string base = standin.base();
  ASSERT_FALSE(base.empty()) << standin.err();

  auto agent = core::download_agent();
  auto file = core::get_capped(*agent, base + "/files/abc.zst", 1 << 20);
  ASSERT_TRUE(file) << core::core_error_text(file.error());
  EXPECT_EQ(*file, "packed bytes");

  test::ScopedEnv site("QLM_SITE_URL", base);
  core::Product racing;
  for (auto& p : core::product_table())
    if (p.id == "racing") racing = p;
  auto news = core::fetch_news(*agent, racing);
  ASSERT_TRUE(news) << core::core_error_text(news.error());
  EXPECT_EQ((*news)["releases"][0]["version"], "2.1.0") << "the news folder wins over the root";

  auto accounts = core::new_account_client(base);
  auto session = core::account_login(accounts, "mira@example.org", "pw", "");
  ASSERT_TRUE(session) << core::core_error_text(session.error());
  EXPECT_EQ(session->handle, "mira");
  EXPECT_EQ(session->refresh, "r-1");
  auto refused = core::account_login(accounts, "mira@example.org", "wrong", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::ErrorKind::SignedOut);

  EXPECT_EQ(standin.stop(), 0);
#endif
}

TEST(Standin, RefusesAnAccountScriptItCannotRead) {
#ifndef QLM_STANDIN_TOOL
  GTEST_SKIP() << "qlm-standin is built in dev builds only";
#else
  test::TempDir dir;
  fs::create_directories(dir / "root");
  for (const char* script : {"{not json", R"({"/account/game_login": [{"status": 200}]})"}) {
    SCOPED_TRACE(script);
    test::write_file(dir / "accounts.json", script);
    Standin standin(dir.path(), {"--root", (dir / "root").string(), "--accounts", (dir / "accounts.json").string()});
    EXPECT_EQ(standin.base(), "");
    EXPECT_EQ(standin.stop(), 2);
    EXPECT_NE(standin.err().find("accounts.json"), std::string::npos) << standin.err();
  }
#endif
}

}  // namespace
}  // namespace qlm::tools
