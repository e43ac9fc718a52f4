/*
 * Checks how the roaming data, local data and cache folders are chosen from HOME, the XDG
 * variables, APPDATA and LOCALAPPDATA. Each case sets all six variables through ScopedEnv and
 * passes nullopt for those it does not name, so nothing from the machine running the tests leaks
 * in. Every variable is put back when its ScopedEnv is destroyed at the end of the case.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/paths.hpp"
#include "tests/support/scoped_env.hpp"

namespace qlm::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// Where the user's folders resolve to: a relative value is invalid and ignored, and without an absolute
// path nothing resolves rather than something under the current folder.
TEST(UserFolders, OnlyAbsolutePathsCount) {
  struct Case {
    const char* what;
    Env env;
    std::optional<fs::path> roaming, local, cache;
  };
  const std::optional<fs::path> none;
  // Reading the table: an absolute XDG value wins, and an absolute APPDATA or LOCALAPPDATA gives
  // roaming or local. Otherwise an absolute HOME supplies .config, .local/share and .cache, and
  // without one the folder is nothing. Cache has no APPDATA counterpart, so it needs
  // XDG_CACHE_HOME or HOME.
  const Case cases[] = {
      {"home only", {{"HOME", "/h"}}, "/h/.config", "/h/.local/share", "/h/.cache"},
      {"absolute XDG",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/k"}},
       "/c",
       "/d",
       "/k"},
      {"relative XDG",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", "./d"}, {"XDG_CACHE_HOME", ""}},
       "/h/.config",
       "/h/.local/share",
       "/h/.cache"},
      {"relative XDG, no HOME", {{"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", "d"}}, none, none, none},
      {"relative HOME", {{"HOME", "h"}}, none, none, none},
      {"empty HOME", {{"HOME", ""}}, none, none, none},
      {"absolute XDG, no HOME", {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c", "/d", none},
      {"relative APPDATA",
       {{"HOME", "/h"}, {"APPDATA", "a"}, {"LOCALAPPDATA", "l"}},
       "/h/.config",
       "/h/.local/share",
       "/h/.cache"},
      {"absolute APPDATA", {{"APPDATA", "/a"}, {"LOCALAPPDATA", "/l"}}, "/a", "/l", none},
  };
  for (const auto& c : cases) {
    // unique_ptr keeps each ScopedEnv at one address. Each is destroyed with the vector at the end
    // of the iteration, restoring its variable before the next case.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "APPDATA", "LOCALAPPDATA"}) {
      auto it = c.env.find(name);
      // A name missing from the case map becomes nullopt. The "no HOME" cases rely on this leaving
      // the variable unset.
      env.push_back(std::make_unique<ScopedEnv>(name, it == c.env.end() ? std::nullopt : it->second));
    }
    EXPECT_EQ(platform::roaming_data_dir(), c.roaming) << c.what;
    EXPECT_EQ(platform::local_data_dir(), c.local) << c.what;
    EXPECT_EQ(platform::cache_dir(), c.cache) << c.what;
  }
}

}  // namespace
}  // namespace qlm::test
