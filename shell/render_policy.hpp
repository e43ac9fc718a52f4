#pragma once
// How the web view paints. On a machine whose only renderer is software (no GPU render node, or software
// rendering forced), accelerated compositing compiles its shaders on the CPU and keeps every picture twice:
// the view then paints without it.
#include <filesystem>
#include <string>

namespace qlm::shell {

struct RenderPolicy {
  // A GPU renders: a render node below `dri` opens for reading and writing, and software rendering is
  // not forced.
  bool gpu = false;
  // The view composites with the GPU (the web view's default policy); false: it never does.
  bool composite = true;
};

// The policy from what it depends on: whether WebDriver drives the window (its screenshots never return
// without compositing, so the default stays), the folder of render nodes, and the value of
// LIBGL_ALWAYS_SOFTWARE (or null).
RenderPolicy render_policy(bool automated, const std::filesystem::path& dri, const char* always_software);
// The same for this machine.
RenderPolicy render_policy(bool automated);

// The script that tells the page how it is drawn, run before the page's own scripts: without a GPU the root
// element gets the class `no-gpu`, and the page steps its long animations instead of repainting every frame.
// Empty when a GPU renders.
std::string render_class_script(bool gpu);

}  // namespace qlm::shell
