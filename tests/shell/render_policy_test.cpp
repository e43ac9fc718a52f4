#include "shell/render_policy.hpp"

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::test {
namespace {

namespace fs = std::filesystem;

TEST(RenderPolicy, OnlyAnOpenableRenderNodeWithoutForcedSoftwareCountsAsAGpu) {
  TempDir tmp;
  const fs::path none = tmp.path() / "none", cards = tmp.path() / "cards", render = tmp.path() / "render";
  write_file(cards / "card0", "");  // a display device alone does not render
  write_file(render / "card0", "");
  write_file(render / "renderD128", "");
  struct Case {
    fs::path dri;
    const char* always_software;
    bool gpu;
  };
  const Case cases[] = {
      {tmp.path() / "missing", nullptr, false}, {none, nullptr, false},  {cards, nullptr, false},
      {render, nullptr, true},                  {render, "", true},      {render, "0", true},
      {render, "1", false},                     {render, "true", false},
  };
  fs::create_directories(none);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dri.string() + " LIBGL_ALWAYS_SOFTWARE=" + (c.always_software ? c.always_software : "(unset)"));
    EXPECT_EQ(shell::gpu_renders(c.dri, c.always_software), c.gpu);
  }
}

}  // namespace
}  // namespace qlm::test
