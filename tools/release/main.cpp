// qlm-release publish --key PRIVATE.pem --product ID --version V --from DIR --out ROOT
//                     [--level N] [--base URL] [--notes TEXT]
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "tools/release/publish.hpp"

namespace {

constexpr const char* kUsage =
    "usage: qlm-release publish --key PRIVATE.pem --product ID --version V --from DIR --out ROOT\n"
    "                           [--level N] [--base URL] [--notes TEXT]\n"
    "Writes under ROOT what the download server serves for the product: files/<sha256>.zst for every\n"
    "file of DIR (and of DIR/packs), the file list under lists/, the release pointer and its .sig.\n";

int usage(const std::string& problem) {
  std::cerr << "qlm-release: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Help goes to standard output with exit code 0; every command-line problem goes through usage
  // with exit code 2.
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2 || std::string_view(argv[1]) != "publish") return usage("the only command is publish");
  std::map<std::string, std::string> values;
  // true marks a required option; every option, required or not, takes the next argument as its
  // value.
  const std::map<std::string_view, bool> known = {{"--key", true},   {"--product", true}, {"--version", true},
                                                  {"--from", true},  {"--out", true},     {"--level", false},
                                                  {"--base", false}, {"--notes", false}};
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (!known.contains(option)) return usage("unknown option " + std::string(option));
    if (i + 1 >= argc) return usage(std::string(option) + " needs a value");
    // A repeated option keeps its last value.
    values[std::string(option)] = argv[++i];
  }
  // Required options are checked only after the whole line has been read, so their order does not
  // matter.
  for (const auto& [option, needed] : known) {
    if (needed && !values.contains(std::string(option))) return usage(std::string(option) + " is missing");
  }

  qlm::release_tool::PublishOptions options;
  options.key = values["--key"];
  options.product = values["--product"];
  options.version = values["--version"];
  options.from = values["--from"];
  options.out = values["--out"];
  // operator[] on a missing optional key inserts an empty string, so an absent --base or --notes
  // reaches publish as empty text.
  options.base = values["--base"];
  options.notes = values["--notes"];
  // Without --level the PublishOptions default stands. from_chars takes no leading '+' or space,
  // and the end test refuses trailing text such as "3x".
  if (values.contains("--level")) {
    const auto& text = values["--level"];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.level);
    if (ec != std::errc() || end != text.data() + text.size()) return usage("--level needs a number");
  }

  // A failed publish prints its message and exits with code 1.
  const auto published = qlm::release_tool::publish(options);
  if (!published) {
    std::cerr << "qlm-release: " << published.error() << "\n";
    return 1;
  }
  // This only warns: the exit code stays 0.
  if (!published->program_listed) {
    std::cerr
        << "qlm-release: warning: the release does not hold the product's program, so the launcher will "
           "refuse its file list\n";
  }
  std::cout << "published " << options.product << " " << options.version << ": " << published->files
            << " files (" << published->compressed << " newly compressed)\n"
            << "pointer " << published->pointer.string() << "\n"
            << "list " << published->list_url << "\n";
  return 0;
}
