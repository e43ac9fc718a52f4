/*
 * Checks, in dev builds only, that QLM_APP_ID replaces the built app id just when the value is
 * non-empty and free of slashes, spaces and a bare ".". Any other value, or no value once it is
 * unset, gives the built id.
 */
#include "shell/app_identifier.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/build_config.hpp"

namespace qlm::shell {
namespace {

TEST(AppIdentifier, DevOverrideOnlyWhenUsableAsAName) {
  if constexpr (!core::build::dev) GTEST_SKIP() << "the override exists in dev builds only";
  const std::string built(core::build::app_id());
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {
      {"games.quillmar.test-1_a", "games.quillmar.test-1_a"},
      {"", built},
      {"../escape", built},
      {"a/b", built},
      {".", built},
      {"a b", built},
  };
  for (const auto& c : cases) {
    ::setenv("QLM_APP_ID", c.value, 1);
    EXPECT_EQ(app_identifier(), c.want) << c.value;
  }
  ::unsetenv("QLM_APP_ID");
  EXPECT_EQ(app_identifier(), built);
}

}  // namespace
}  // namespace qlm::shell
