// The folder dialog for choosing where a game is installed. It changes nothing itself: the page then
// stores the choice or adopts an install there.
#include "client/command_table.hpp"
#include "platform/fs.hpp"

namespace qlm::client {
namespace {

// The dialog blocks until the player closes it; this runs as a task, so the window stays live.
qlm::expected<std::optional<std::filesystem::path>, std::string> pick_folder_blocking(shell::Host& host,
                                                                                     const std::string& name) {
  return host.pick_folder("Where should " + name + " be installed?");
}

CommandResult pick_folder(shell::Host& host, App&, const Json& args) {
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(std::move(product.error()));
  auto chosen = pick_folder_blocking(host, (*product)->name);
  if (!chosen) return qlm::unexpected(error_from_text(chosen.error()));
  if (!*chosen) return nullptr;
  return platform::path_text(**chosen);
}

const CommandRegistration registration{
    {"pick_folder", Runs::Task, {{"productId", ArgType::Text}}, &pick_folder}};

}  // namespace
}  // namespace qlm::client
