// A game's release notes from the web site, handed to the page unchanged.
#include "client/command_table.hpp"
#include "core/http.hpp"

namespace qlm::client {
namespace {

CommandResult news(shell::Host&, App&, const Json& args) {
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(std::move(product.error()));
  auto agent = core::download_agent();
  auto document = core::fetch_news(*agent, **product);
  if (!document) return qlm::unexpected(error_from_core(std::move(document.error())));
  return std::move(*document);
}

const CommandRegistration registration{{"news", Runs::Task, {{"productId", ArgType::Text}}, &news}};

}  // namespace
}  // namespace qlm::client
