// A game's release notes from the web site, handed to the page unchanged.
#include "client/command_table.hpp"
#include "core/http.hpp"

namespace qlm::client {
namespace {

// The site's document: an object whose `releases` is an array (the core refuses anything else). Passed
// through whole, extra keys included; the page reads each `ReleaseNote` of `releases`.
using NewsDocument = Json;
// One element of `releases`: the page reads `version`, `date`, `summary`, `new`, `fixed`, `changed` and
// `url`; the launcher never looks inside.
using ReleaseNote = Json;

qlm::expected<NewsDocument, Json> news_blocking(const core::Product& product) {
  auto agent = core::download_agent();
  auto document = core::fetch_news(*agent, product);
  if (!document) return qlm::unexpected(error_from_core(std::move(document.error())));
  return std::move(*document);
}

CommandResult news(shell::Host&, App&, const Json& args) {
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(std::move(product.error()));
  return news_blocking(**product);
}

const CommandRegistration registration{{"news", Runs::Task, {{"productId", ArgType::Text}}, &news, &network_lane}};

}  // namespace
}  // namespace qlm::client
