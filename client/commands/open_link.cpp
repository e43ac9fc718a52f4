// Opening a page of the web site in the desktop's browser. Only the site's own pages: the page must not
// become a way to open arbitrary addresses or files.
#include "client/command_table.hpp"
#include "core/build_config.hpp"

namespace qlm::client {
namespace {

bool allowed_link(std::string_view url, std::string_view prefix) {
  if (url.find("..") != std::string_view::npos) return false;
  if (!url.starts_with(prefix)) return false;
  // Right after the prefix the host name must have ended: "https://site.example.evil" is another host.
  return url.size() == prefix.size() || url[prefix.size()] == '/';
}

CommandResult open_link(shell::Host& host, App&, const Json& args) {
  const auto& url = args["url"].get_ref<const std::string&>();
  if (!allowed_link(url, core::build::site_url())) {
    return qlm::unexpected(error_from_text("Only " + core::build::site_host() + " pages open from here."));
  }
  if (auto opened = host.open_link(url); !opened) return qlm::unexpected(error_from_text(opened.error()));
  return nullptr;
}

const CommandRegistration registration{{"open_link", Runs::Inline, {{"url", ArgType::Text}}, &open_link}};

}  // namespace
}  // namespace qlm::client
