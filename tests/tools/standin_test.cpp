// `qlm-standin` run as a child process: the download files, the web site's release notes and the
// account service from a script, all on its one port.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/http.hpp"
#include "core/product.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/standin_trust.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef QLM_STANDIN_TOOL
// The tool until it is dropped; its standard output and error go to files of `dir`.
class Standin : public test::ChildProgram {
 public:
  // Starts QLM_STANDIN_TOOL in `dir` with `args`.
  Standin(const fs::path& dir, std::vector<std::string> args) : ChildProgram(QLM_STANDIN_TOOL, dir, std::move(args)) {}
  // The address it printed, or empty when it ended first.
  std::string base() { return first_line(20s); }
  // Exit code after a SIGTERM (or after it ended by itself).
  int stop() {
    // SIGTERM, then wait; the tests expect 0 after a served run and 2 when it refused its account
    // script.
    signal(SIGTERM);
    return wait().exit_code;
  }
};
#endif

TEST(Standin, ServesFilesReleaseNotesAndScriptedAccountAnswersOnOnePort) {
#ifndef QLM_STANDIN_TOOL
  // Without the tool target, the test compiles to a skip.
  GTEST_SKIP() << "qlm-standin is built in dev builds only";
#else
  QLM_SKIP_UNLESS_STANDIN_TRUSTED();
  test::TempDir dir;
  test::write_file(dir / "root/files/abc.zst", "packed bytes");
  // The same news file in the served root and in the news folder, with different content, to show
  // which one is served.
  test::write_file(dir / "root/news-racing.json", R"({"releases":["from the root"]})");
  test::write_file(dir / "news/news-racing.json", R"({"releases":[{"version":"2.1.0"}],"extra":1})");
  // Two scripted answers for the login path, given in order: the first login gets 200, the second
  // 401.
  test::write_file(dir / "accounts.json", R"({
    "/account/game_login": [
      {"status": 200, "json": {"ok": true, "pass": "e30.sig", "refresh": "r-1", "account": {"handle": "mira"}}},
      {"status": 401, "json": {"ok": false, "error": "Wrong password."}}
    ]})");
  Standin standin(dir.path(), {"--root", (dir / "root").string(), "--news", (dir / "news").string(),
                               "--accounts", (dir / "accounts.json").string()});
  // Waits up to 20 s for the address; on empty, its standard error is shown.
  const std::string base = standin.base();
  ASSERT_FALSE(base.empty()) << standin.err();

  auto agent = core::download_agent();
  auto file = core::get_capped(*agent, base + "/files/abc.zst", 1 << 20);
  ASSERT_TRUE(file) << core::core_error_text(file.error());
  EXPECT_EQ(*file, "packed bytes");

  test::ScopedEnv site("QLM_SITE_URL", base);
  core::Product racing;
  // racing stays default-constructed if the table has no such id.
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
  // The scripted 401 comes back as a signed-out error.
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
  // One script that is not JSON, and one whose reply has a status but no json body.
  for (const char* script : {"{not json", R"({"/account/game_login": [{"status": 200}]})"}) {
    SCOPED_TRACE(script);
    test::write_file(dir / "accounts.json", script);
    Standin standin(dir.path(), {"--root", (dir / "root").string(), "--accounts", (dir / "accounts.json").string()});
    // Refusing its script, it prints no address, exits 2 and names the file on standard error.
    EXPECT_EQ(standin.base(), "");
    EXPECT_EQ(standin.stop(), 2);
    EXPECT_NE(standin.err().find("accounts.json"), std::string::npos) << standin.err();
  }
#endif
}

}  // namespace
}  // namespace qlm::tools
