/*
 * Checks render_policy over fake DRI directories built in a temp dir. The GPU counts only where a
 * render node exists and opens, and LIBGL_ALWAYS_SOFTWARE is unset, empty or "0". Compositing is
 * on wherever the GPU counts or WebDriver drives the view.
 */
#include "shell/render_policy.hpp"

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::test {
namespace {

namespace fs = std::filesystem;

TEST(RenderPolicy, TheViewCompositesOnlyWhereAGpuRendersOrWebDriverDrivesIt) {
  TempDir tmp;
  const fs::path none = tmp.path() / "none", cards = tmp.path() / "cards", render = tmp.path() / "render",
                 shut = tmp.path() / "shut";
  fs::create_directories(none);
  write_file(cards / "card0", "");  // a display device alone does not render
  write_file(render / "card0", "");
  write_file(render / "renderD128", "");
  fs::create_directories(shut);
  // The symlink points at nothing, so the node exists by name but cannot be opened.
  fs::create_symlink(tmp.path() / "gone", shut / "renderD128");  // a node that does not open
  struct Case {
    fs::path dri;
    const char* always_software;
    bool gpu;
  };
  // Only "1" and "true" force software here; unset, empty and "0" leave the GPU in use.
  const Case cases[] = {
      {tmp.path() / "missing", nullptr, false}, {none, nullptr, false}, {cards, nullptr, false},
      {shut, nullptr, false},                   {render, nullptr, true}, {render, "", true},
      {render, "0", true},                      {render, "1", false},   {render, "true", false},
  };
  for (const auto& c : cases) {
    // Each case is checked both without and under WebDriver.
    for (bool automated : {false, true}) {
      SCOPED_TRACE(c.dri.filename().string() +
                   " LIBGL_ALWAYS_SOFTWARE=" + (c.always_software ? c.always_software : "(unset)") +
                   (automated ? " under WebDriver" : ""));
      // The DRI directory and the variable's value are passed in, so the test needs no real device
      // or environment change.
      const auto policy = shell::render_policy(automated, c.dri, c.always_software);
      EXPECT_EQ(policy.gpu, c.gpu);
      // Under WebDriver the view composites even without a GPU.
      EXPECT_EQ(policy.composite, c.gpu || automated);
    }
  }
}

}  // namespace
}  // namespace qlm::test
