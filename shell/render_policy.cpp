/*
 * Decides whether the web view composites with the GPU. gpu_renders probes the render nodes, and
 * render_policy combines that result with automation. render_class_script marks the page when no
 * GPU renders.
 */
#include "shell/render_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qlm::shell {
namespace {

bool gpu_renders(const std::filesystem::path& dri, const char* always_software) {
  // Any non-empty value other than "0" forces software rendering, so both "1" and "true" do.
  if (always_software && *always_software && std::string_view(always_software) != "0") return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    // Opening and then closing a renderD node proves access. A node that fails to open is skipped,
    // and a folder that cannot be read gives false.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace

RenderPolicy render_policy(bool automated, const std::filesystem::path& dri, const char* always_software) {
  RenderPolicy policy;
  policy.gpu = gpu_renders(dri, always_software);
  policy.composite = policy.gpu || automated;
  return policy;
}

RenderPolicy render_policy(bool automated) {
  return render_policy(automated, "/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

std::string render_class_script(bool gpu) {
  if (gpu) return {};
  return "document.documentElement.classList.add('no-gpu');";
}

}  // namespace qlm::shell
