// settings.json may be edited by hand: whatever it holds, the launcher starts with an object whose five
// known keys come first, writes it back so that it reads the same, and finds a folder for every game.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using qlm::client::Json;
  // One folder per run, removed when the run ends.
  static const struct Folder {
    fs::path path = fs::temp_directory_path() / ("qlm-fuzz-settings-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } folder;
  const fs::path& dir = folder.path;
  std::ofstream(dir / "settings.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  Json settings = qlm::client::load_settings(dir);
  if (!settings.is_object() || settings.size() < 5) std::abort();
  const char* known[] = {"folders", "released", "auto_update", "limit_kb", "autostart"};
  auto it = settings.begin();
  for (const char* key : known) {
    if (it.key() != key) std::abort();
    ++it;
  }
  if (Json::parse(qlm::client::settings_text(settings), nullptr, false) != settings) std::abort();

  qlm::client::App app;
  app.settings.value = settings;
  Json view = qlm::client::settings_view(app);
  for (const auto& product : qlm::client::product_list()) {
    if (!view["folders"][product.id].is_string()) std::abort();
    if (qlm::client::install_folder(app, product) != view["folders"][product.id]) std::abort();
  }
  (void)qlm::client::settings_limit(app);
  return 0;
}
