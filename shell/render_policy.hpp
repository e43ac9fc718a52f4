#pragma once
// Whether the web view composites with the GPU. On a machine whose only renderer is software (no GPU
// render node, or software rendering forced), accelerated compositing compiles its shaders on the CPU
// and keeps every picture twice: the view then paints without it.
#include <filesystem>
#include <string>

namespace qlm::shell {

// True when a GPU can render: a render node below `dri` opens for reading and writing, and
// `always_software` (the value of LIBGL_ALWAYS_SOFTWARE, or null) does not force software rendering.
bool gpu_renders(const std::filesystem::path& dri, const char* always_software);
// The same for this machine.
bool gpu_renders();

// The script that tells the page how it is drawn, run before the page's own scripts: without a GPU the root
// element gets the class `no-gpu`, and the page steps its long animations instead of repainting every frame.
// Empty when a GPU renders.
std::string render_class_script(bool gpu);

}  // namespace qlm::shell
