// The replacement table is read once per process, so each case runs in a fresh child: this test binary
// started again as a probe (QLM_REGIONS_PROBE=<threads>), which loads the table and reports what it got.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "regions/region_table.hpp"
#include "tests/support/temp_dir.hpp"

// Each child's environment is copied from this, minus the two probe variables.
extern char** environ;

namespace qlm::regions {
namespace {

// Never set in this process after start-up. probe sets it only in the child's environment.
constexpr const char* kVariable = "BRISKEL_CASINO_REGIONS_FILE";
constexpr const char* kProbe = "QLM_REGIONS_PROBE";

// Prints "same=<all threads got one table> version=<version> casinos=<codes>" on standard output.
[[noreturn]] void run_probe(int threads) {
  // Each thread writes only its own slot, so no lock is needed. The slots are read only after
  // every join.
  std::vector<const RegionTable*> seen(static_cast<std::size_t>(threads));
  // Releases all threads together, so their load_regions calls race on the first load. The probe
  // then reports whether they all got one table.
  std::barrier start(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = &load_regions();
    });
  }
  for (auto& t : pool) t.join();
  bool same = true;
  // same stays true only if every thread got the same address as the first.
  for (const auto* t : seen) same = same && t == seen.front();
  std::string codes;
  for (auto code : blocked_codes("casinos")) codes += (codes.empty() ? "" : ",") + std::string(code);
  std::printf("same=%d version=%lld casinos=%s\n", same ? 1 : 0, static_cast<long long>(table_version(*seen[0])),
              codes.c_str());
  std::fflush(stdout);
  // _Exit ends the child without returning into test setup or running static destructors. The
  // stdio buffer is not flushed by _Exit, which is why fflush comes first.
  std::_Exit(0);
}

// Runs before any test: either become the probe, or make sure the tests see the compiled-in table.
const bool kProbeChecked = [] {
  // This namespace-scope initialiser runs before main, so a child started as a probe never reaches
  // gtest. atoi gives 0 for a non-number, and max raises that to 1 thread.
  if (const char* probe = std::getenv(kProbe)) run_probe(std::max(1, std::atoi(probe)));
  // Removes the variable so the tests in this process see the compiled-in table.
  unsetenv(kVariable);
  return true;
}();

struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  // An unopenable file leaves the stream failed, which yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `variable` null leaves BRISKEL_CASINO_REGIONS_FILE unset in the child.
ProbeRun probe(const test::TempDir& dir, const char* variable, int threads = 1) {
  // Inherited copies of both variables are dropped, so the only values the child sees are the ones
  // added below.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!entry.starts_with(std::string(kVariable) + "=") && !entry.starts_with(std::string(kProbe) + "="))
      env_text.push_back(entry);
  }
  env_text.push_back(std::string(kProbe) + "=" + std::to_string(threads));
  if (variable) env_text.push_back(std::string(kVariable) + "=" + variable);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto out_path = dir / "probe.out";
  const auto err_path = dir / "probe.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error go to files in dir. O_TRUNC starts each run's files
  // empty.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // /proc/self/exe starts this same test binary again; the path is specific to Linux.
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  ProbeRun run;
  // If spawning fails, status stays -1 and the status expectations fail.
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) == 0) {
    waitpid(pid, &run.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// The exact standard-error line expected when a file named by the variable is refused.
std::string refusal(const std::string& path) {
  return "[casino] BRISKEL_CASINO_REGIONS_FILE (" + path +
         ") is missing, broken or older than the compiled list: the compiled list stays\n";
}

// The line the probe prints for the compiled-in table.
constexpr const char* kBuiltIn = "same=1 version=3 casinos=US-WA,AU,KR\n";

std::string table_text(const std::string& version, const std::string& casinos_blocked) {
  // The version is inserted raw, so "3.0" stays a floating-point number in the JSON text.
  return R"({"version": )" + version + R"(, "hidden": ["T1"], "unknown": [], "countries": {"FR": "France"},
    "us_states": {}, "products": {"copper_rail": {"blocked": []}, "casinos": {"blocked": )" +
         casinos_blocked + "}}}";
}

struct FileCase {
  const char* name;
  std::string content;       // written to the file named by the variable (unless missing)
  bool create = true;
  std::string suffix;        // appended to the path in the variable only
  bool accepted = false;
  std::string version_shown; // the accepted line's version
  std::string probe_out;
};

// With suffix " ", the path in the variable ends in a blank that names no file, so the probe
// refuses it: the path is not trimmed.
TEST(ReplacementFile, EachCaseTakesOrRefusesTheFileWithItsOneLine) {
  const std::vector<FileCase> cases = {
      {"valid newer", table_text("4", R"([{"code": "FR"}])"), true, "", true, "4",
       "same=1 version=4 casinos=FR\n"},
      {"valid equal", table_text("3", "[]"), true, "", true, "3", "same=1 version=3 casinos=\n"},
      {"older", table_text("2", R"([{"code": "FR"}])"), true, "", false, "", kBuiltIn},
      {"version 3.0", table_text("3.0", R"([{"code": "FR"}])"), true, "", false, "", kBuiltIn},
      {"malformed", table_text("4", R"([{"code": "FR"})"), true, "", false, "", kBuiltIn},
      {"entry without code", table_text("4", R"([{"code": ""}])"), true, "", false, "", kBuiltIn},
      {"not UTF-8", table_text("4", "[{\"code\": \"FR\", \"name\": \"Fran\xe7" "e\"}]"), true, "", false, "",
       kBuiltIn},
      {"missing", "", false, "", false, "", kBuiltIn},
      {"path not trimmed", table_text("4", "[]"), true, " ", false, "", kBuiltIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so no file or probe output carries over between cases.
    test::TempDir dir;
    const std::string path = (dir / "regions.json").string();
    if (c.create) write_file(path, c.content);
    const std::string named = path + c.suffix;
    const auto run = probe(dir, named.c_str());
    // The probe exits 0 whether the file is taken or refused.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.probe_out);
    EXPECT_EQ(run.err, c.accepted ? "[casino] block lists from " + named + " (version " + c.version_shown + ")\n"
                                  : refusal(named));
  }
}

TEST(ReplacementFile, UnsetEmptyOrNonUnicodeVariableKeepsTheBuiltInSilently) {
  test::TempDir dir;
  // The name contains a byte that is not valid UTF-8. With that path in the variable, the probe
  // keeps the built-in table and writes nothing to standard error.
  const std::string path = (dir / "regions\xff.json").string();
  write_file(path, table_text("4", R"([{"code": "FR"}])"));
  for (const char* variable : {static_cast<const char*>(nullptr), "", path.c_str()}) {
    SCOPED_TRACE(variable ? variable : "(unset)");
    const auto run = probe(dir, variable);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBuiltIn);
    EXPECT_EQ(run.err, "");
  }
}

TEST(ReplacementFile, EightThreadsAtOnceLoadOnceAndPrintOnce) {
  test::TempDir dir;
  const std::string path = (dir / "regions.json").string();
  write_file(path, table_text("7", R"([{"code": "FR"}, {"code": "US-WA"}])"));
  // Eight threads load at once, yet the single "same=1" line and the single standard-error line
  // show the file was read and reported once.
  const auto taken = probe(dir, path.c_str(), 8);
  EXPECT_EQ(taken.out, "same=1 version=7 casinos=FR,US-WA\n");
  EXPECT_EQ(taken.err, "[casino] block lists from " + path + " (version 7)\n");

  // The same path is rewritten with an older version, and that table is refused with the refusal
  // line.
  write_file(path, table_text("1", "[]"));
  const auto refused = probe(dir, path.c_str(), 8);
  EXPECT_EQ(refused.out, kBuiltIn);
  EXPECT_EQ(refused.err, refusal(path));
}

}  // namespace
}  // namespace qlm::regions
