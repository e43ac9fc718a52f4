#include "shell/render_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qlm::shell {

bool gpu_renders(const std::filesystem::path& dri, const char* always_software) {
  if (always_software && *always_software && std::string_view(always_software) != "0") return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

bool gpu_renders() { return gpu_renders("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")); }

std::string render_class_script(bool gpu) {
  if (gpu) return {};
  return "document.documentElement.classList.add('no-gpu');";
}

}  // namespace qlm::shell
