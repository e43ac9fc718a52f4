#pragma once
#include "platform/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::test {

// Points the current user's registry at a fresh folder for the life of this object.
class RegistrySandbox {
 public:
  RegistrySandbox() { platform::set_registry_store_folder(dir_.path() / "registry"); }
  ~RegistrySandbox() { platform::set_registry_store_folder(std::nullopt); }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;
  std::filesystem::path store_file() const { return dir_.path() / "registry" / "hkcu.json"; }

 private:
  TempDir dir_;
};

}  // namespace qlm::test
