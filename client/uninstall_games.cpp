#include "client/uninstall_games.hpp"

#include "client/settings.hpp"
#include "core/build_config.hpp"
#include "core/game_folder.hpp"
#include "core/json_depth.hpp"
#include "core/uninstall.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

int uninstall_all_games() {
  auto roaming = platform::roaming_data_dir();
  if (!roaming) return 1;
  // The stored document as it is, not merged over the defaults.
  Json settings = default_settings();
  if (auto bytes = platform::read_file(*roaming / core::build::app_id() / "settings.json", 16u << 20);
      bytes && core::json_nesting_within(*bytes)) {
    Json stored = Json::parse(*bytes, nullptr, false);
    if (!stored.is_discarded()) settings = std::move(stored);
  }
  const Json* folders = settings_object_or_null(settings, "folders");
  int code = 0;
  for (const auto& product : core::product_table()) {
    std::string folder = default_install_folder(product);
    if (folders) {
      auto it = folders->find(product.id);
      if (it != folders->end() && it->is_string()) folder = it->get<std::string>();
    }
    auto record = core::read_install_record(fs::path(folder));
    if (!record) continue;
    // Linux lets a running program's file be unlinked, so ask first rather than pull a game from under
    // the player.
    if (!core::check_not_running(folder, product) || !core::uninstall_product(folder, record->list)) code = 2;
  }
  return code;
}

}  // namespace qlm::client
