#include "client/uninstall_games.hpp"

#include "client/game_record.hpp"
#include "client/settings.hpp"
#include "core/game_folder.hpp"
#include "core/uninstall.hpp"
#include "platform/paths.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

int uninstall_all_games(std::string_view app_id) {
  auto roaming = platform::roaming_data_dir();
  // Without a data folder the default game folders would be relative to wherever this was started.
  if (!roaming || !platform::local_data_dir()) return 1;
  // The stored document as it is, not merged over the defaults.
  Json settings = read_settings_file(*roaming / app_id).value_or(default_settings());
  int code = 0;
  for (const auto& product : core::product_table()) {
    const std::string folder = install_folder(settings, product);
    // A record of another game sharing the folder is that game's to remove, not this one's.
    auto record = read_own_record(fs::path(folder), product.id);
    if (!record) continue;
    // Linux lets a running program's file be unlinked, so ask first rather than pull a game from under
    // the player.
    if (!core::check_not_running(folder, product) || !core::uninstall_product(folder, record->list)) code = 2;
  }
  return code;
}

}  // namespace qlm::client
