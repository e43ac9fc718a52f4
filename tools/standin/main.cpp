// qlm-standin --root ROOT [--port N] [--news DIR] [--accounts FILE] [--rate KB]
//
// Serves ROOT (a folder that qlm-release published into) over HTTPS on 127.0.0.1 with the build's test
// certificate until interrupted. Prints the address it listens on as its first line. On the same port:
//  --news DIR       the web site's release-note lists: every `news.json` and `news-<id>.json` found in
//                   DIR at start is served under its name (read again at each request; these win over
//                   files of the same name in ROOT).
//  --accounts FILE  the account service, answered from a script: a JSON object whose keys are call paths
//                   and whose values are lists of answers, given in turn, the last one repeated:
//                     {"/account/game_login": [{"status": 200, "json": {"ok": true, "pass": "..."}}]}
//                   Each answer is {"status": N, "json": VALUE} (that JSON), {"status": N, "raw": "TEXT"}
//                   (these bytes), {"reset": true} (the connection closes before any answer) or
//                   {"drop": true} (a 200 whose connection dies mid-body), with an optional "delay_ms" of
//                   silence first. "status" defaults to 200.
//  --rate KB        serves the published files (`files/...`) at KB kilobytes a second each, so a demo's
//                   download lasts long enough to be watched.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/support/account_standin.hpp"
#include "tests/support/standin_server.hpp"

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) { g_stop = 1; }

constexpr const char* usage =
    "usage: qlm-standin --root ROOT [--port N] [--news DIR] [--accounts FILE] [--rate KB]\n";

bool is_news_name(const std::string& name) {
  return name == "news.json" || (name.starts_with("news-") && name.ends_with(".json") && name.size() > 10);
}

// Registers every release-note list of `dir`; false when `dir` is not a folder.
bool serve_news(qlm::test::StandinServer& server, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  auto read = qlm::test::folder_handler(dir);
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || !is_news_name(name)) continue;
    server.handle("/" + name, [read](const qlm::test::Seen& seen) {
      auto r = read(seen);
      if (r.status == 200) r = qlm::test::Reply::json(200, std::move(r.body));
      return r;
    });
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, news, accounts;
  int port = 0;
  unsigned long long rate_kb = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--news" && i + 1 < argc) {
      news = argv[++i];
    } else if (arg == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (arg == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      rate_kb = std::strtoull(argv[++i], &end, 10);
      if (!end || *end || rate_kb == 0 || rate_kb > (1ull << 30)) {
        std::fputs(usage, stderr);
        return 2;
      }
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (root.empty() || !fs::is_directory(root)) {
    std::fprintf(stderr, "%s(ROOT must be a folder)\n", usage);
    return 2;
  }
  nlohmann::json script;
  if (!accounts.empty()) {
    std::ifstream in(accounts);
    script = nlohmann::json::parse(in, nullptr, false);
    if (!in || script.is_discarded()) {
      std::fprintf(stderr, "qlm-standin: %s is not a readable JSON file\n", accounts.c_str());
      return 2;
    }
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  qlm::test::StandinServer::Options options;
  options.port = port;
  qlm::test::StandinServer server(options);
  if (rate_kb == 0) {
    server.serve_folder(fs::absolute(root));
  } else {
    server.fallback([read = qlm::test::folder_handler(fs::absolute(root)), bps = rate_kb * 1024](
                        const qlm::test::Seen& seen) {
      qlm::test::Reply r = read(seen);
      if (seen.path.starts_with("/files/")) r.bytes_per_second = bps;
      return r;
    });
  }
  if (!news.empty() && !serve_news(server, news)) {
    std::fprintf(stderr, "%s(DIR must be a folder)\n", usage);
    return 2;
  }
  qlm::test::AccountStandin account_service(server);
  if (!accounts.empty()) {
    try {
      account_service.load(script);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qlm-standin: %s: %s\n", accounts.c_str(), e.what());
      return 2;
    }
  }
  std::printf("%s\n", server.base().c_str());
  std::fflush(stdout);
  while (!g_stop) server.nap(std::chrono::milliseconds(100));
  server.stop();
  return 0;
}
