// qlm install|repair|status|uninstall PRODUCT FOLDER [--base URL] [--limit-kb N]
//
// The launcher core without a window. Exit code 0 on success; otherwise the error's player-facing text
// on standard error and a non-zero code (2 for a wrong command line).
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/game_folder.hpp"
#include "core/http.hpp"
#include "core/install.hpp"
#include "core/job.hpp"
#include "core/plan.hpp"
#include "core/product.hpp"
#include "core/release.hpp"
#include "core/uninstall.hpp"
#include "platform/fs.hpp"
#include "tools/qlm/terminal_progress.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;
using namespace qlm::core;

// Exit codes: 1 when the core reports an error or the uninstall target is not a folder; 2 when the
// command line is rejected or names no known product.
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// base is set only when --base was given, and main then puts it in place of the product's own
// base; limit_kb stays 0 unless --limit-kb was given.
struct Options {
  std::string command;
  std::string product;
  fs::path folder;
  std::optional<std::string> base;
  std::uint64_t limit_kb = 0;
};

const char usage[] =
    "usage: qlm install|repair|status|uninstall PRODUCT FOLDER [--base URL] [--limit-kb N]\n"
    "  PRODUCT is one of: quillmar, racing, casinos\n";

// Options may come before, between or after the three words. An unknown --option, a trailing
// --base with no value (it falls to the starts_with("--") branch), a bad number, a wrong count of
// words or an unknown command each yield nullopt, which main turns into the usage text and exit
// code 2.
std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "--base" || arg == "--limit-kb") && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (arg == "--base") {
        o.base = std::string(value);
      } else {
        char* end = nullptr;
        // errno is cleared first so that a range error seen afterwards belongs to this strtoull
        // call.
        errno = 0;
        o.limit_kb = std::strtoull(argv[i], &end, 10);
        // strtoull accepts a minus sign and wraps the result, so "-1" would become UINT64_MAX; the
        // leading '-' test refuses it, and the end test refuses trailing text such as "500k".
        if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-') return std::nullopt;
      }
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) return std::nullopt;
  o.command = positional[0];
  o.product = positional[1];
  o.folder = positional[2];
  if (o.command != "install" && o.command != "repair" && o.command != "status" && o.command != "uninstall")
    return std::nullopt;
  return o;
}

// Ctrl-C (or SIGTERM) is a clean stop: the job ends at its next check and keeps what arrived. A second
// one of either kind ends the program at once.
JobControl* g_control = nullptr;

// Both signals are put back to their default action here, which is how the second one of either
// kind ends the program.
extern "C" void on_interrupt(int) {
  if (g_control) g_control->stop();
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// g_control is set before the handler is installed, so a signal arriving right after sigaction
// already finds the job to stop.
void install_interrupt_handler(JobControl& control) {
  g_control = &control;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Dev builds only: QLM_TEST_CRASH_AT=N kills the program with SIGKILL at its N-th disk change after
// "applying", so crash tests can stop it at every step of the commit and of the record's writing.
std::atomic<bool> g_applying{false};

// if constexpr leaves non-dev builds with no hook. The count sits behind a shared pointer because
// the lambda is not mutable and cannot change a captured long. It advances only while g_applying
// is set, so with QLM_TEST_CRASH_AT=3 the third disk change after the Applying report raises
// SIGKILL. Every other call returns an empty error code and the change goes ahead.
void arm_crash_hook() {
  if constexpr (build::dev) {
    const char* at = std::getenv("QLM_TEST_CRASH_AT");
    if (!at || !*at) return;
    long target = std::strtol(at, nullptr, 10);
    auto count = std::make_shared<long>(0);
    platform::testing::set_fault_hook([target, count](platform::testing::Op, const fs::path&, const fs::path&) {
      if (g_applying.load() && ++*count == target) std::raise(SIGKILL);
      return std::error_code();
    });
  }
}

int report_error(const CoreError& error) {
  std::fprintf(stderr, "%s\n", core_error_text(error).c_str());
  return exit_failed;
}

// Prints a line such as "removed (2): a b", or nothing for an empty list.
void print_names(const char* label, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::printf("%s (%zu):", label, names.size());
  for (const auto& n : names) std::printf(" %s", n.c_str());
  std::printf("\n");
}

using qlm::tools::human_bytes;
using qlm::tools::TerminalProgress;

// The release and its file list are fetched before anything is written, and repair mode is set
// only for the repair command. The sink sets g_applying on the Applying report before forwarding
// each report to the view, which is what arms the crash hook.
int install_or_repair(const Options& o, const Product& product, Agent& agent, JobControl& control,
                      TerminalProgress& view) {
  auto fetched = fetch_release_and_files(agent, product);
  if (!fetched) return report_error(fetched.error());
  const auto& [release, list] = *fetched;
  std::printf("%s %s from %s\n", product.name.c_str(), release.version.c_str(), product.base.c_str());

  ProgressSink sink = [&](const Progress& p) {
    if (std::holds_alternative<progress::Applying>(p)) g_applying = true;
    view(p);
  };
  ReplaceHook hook = [](std::string_view) { return std::error_code(); };
  auto outcome = run_install(agent, product, o.folder, list, o.command == "repair", control, sink, hook, true);
  // The open bar line is ended first, so the error or the summary does not land on it.
  view.finish();
  if (!outcome) return report_error(outcome.error());
  std::printf("installed %s %s into %s: %zu replaced, %zu downloaded (%s), %zu removed, %llu unchanged\n",
              product.name.c_str(), outcome->version.c_str(), platform::path_text(o.folder).c_str(),
              outcome->replaced.size(), outcome->downloaded.size(),
              human_bytes(static_cast<double>(outcome->download_bytes)).c_str(), outcome->removed.size(),
              static_cast<unsigned long long>(outcome->unchanged));
  print_names("replaced", outcome->replaced);
  print_names("removed", outcome->removed);
  return 0;
}

// Plans without repair, then prints the plan's state word beside the available version and the
// recorded version ("none" without a record); whatever the state, the exit code is 0.
int status(const Options& o, const Product& product, Agent& agent, JobControl& control, TerminalProgress& view) {
  auto fetched = fetch_release_and_files(agent, product);
  if (!fetched) return report_error(fetched.error());
  const auto& [release, list] = *fetched;
  auto plan = plan_install(o.folder, list, false, control, [&](const Progress& p) { view(p); });
  view.finish();
  if (!plan) return report_error(plan.error());
  auto record = read_install_record(o.folder);
  std::printf("%s: %s (available %s, installed %s)\n", product.name.c_str(),
              std::string(plan_state_word(classify_plan(o.folder, list, *plan))).c_str(), release.version.c_str(),
              record ? record->list.version.c_str() : "none");
  return 0;
}

int uninstall(const Options& o, const Product& product) {
  // Uninstalling works on a folder; a file at that path would otherwise read as an empty install.
  std::error_code ec;
  if (auto st = fs::status(o.folder, ec); fs::exists(st) && !fs::is_directory(st)) {
    std::fprintf(stderr, "%s isn't a folder.\n", platform::path_text(o.folder).c_str());
    return exit_failed;
  }
  auto record = read_install_record(o.folder);
  auto report = record ? uninstall_product(o.folder, record->list) : discard_unfinished(o.folder);
  if (!report) return report_error(report.error());
  std::printf("uninstalled %s from %s\n", product.name.c_str(), platform::path_text(o.folder).c_str());
  print_names("removed", report->removed);
  print_names("left in the folder", report->left);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::fputs(usage, stderr);
    return exit_usage;
  }
  auto product = product_by_key(options->product);
  if (!product) {
    std::fprintf(stderr, "No such game.\n%s", usage);
    return exit_usage;
  }
  if (options->base) product->base = *options->base;
  if (options->folder.is_relative()) options->folder = fs::absolute(options->folder);

  // Uninstall returns before the job control, the signal handlers and the crash hook are set up,
  // so Ctrl-C during it takes the default action.
  if (options->command == "uninstall") return uninstall(*options, *product);

  // Kilobyte counts at or above 2^54 would overflow when multiplied by 1024 (2^54 × 1024 = 2^64,
  // which wraps to 0), so they become UINT64_MAX instead.
  auto control = new_job_control();
  // 1 KB = 1024 bytes, as the launcher's own setting counts it.
  control->set_limit(options->limit_kb >= (1ULL << 54) ? UINT64_MAX : options->limit_kb * 1024);
  install_interrupt_handler(*control);
  arm_crash_hook();
  // A status check gives up on a server that does not answer after one wait; jobs keep every try.
  auto agent = options->command == "status" ? check_agent() : download_agent();
  // The redrawn bar is chosen only when standard output is a terminal; a pipe or a log gets plain
  // lines.
  TerminalProgress view(stdout, isatty(STDOUT_FILENO) != 0);
  if (options->command == "status") return status(*options, *product, *agent, *control, view);
  return install_or_repair(*options, *product, *agent, *control, view);
}
