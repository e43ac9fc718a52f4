/*
 * Gives the build's application identifier; a dev build may replace it with QLM_APP_ID when that
 * value passes the checks below.
 */
#include "shell/app_identifier.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/build_config.hpp"

namespace qlm::shell {

std::string app_identifier() {
  std::string id(core::build::app_id());
  if constexpr (core::build::dev) {
    const char* v = std::getenv("QLM_APP_ID");
    std::string_view o = v ? v : "";
    // For example "qlm.test-2" passes, while ".qlm", "a..b", an empty value or one of 101
    // characters keeps the build's identifier.
    bool usable = !o.empty() && o.size() <= 100 && o.front() != '.' && o.find("..") == std::string_view::npos &&
                  std::all_of(o.begin(), o.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
                  });
    if (usable) id = o;
  }
  return id;
}

}  // namespace qlm::shell
