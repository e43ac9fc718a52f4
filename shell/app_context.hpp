#pragma once
// The fixed description of the application the host runs: identity, the one window, the content security
// policy, which of the host's own commands the page may call, and the page's files. Made once per run,
// read-only afterwards.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_identifier.hpp"
#include "shell/asset_store.hpp"

namespace qlm::shell {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string label;
  std::string content;  // key of the page the window opens
  std::string title;
  int width, height;
  int min_width, min_height;
  Rgba background;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;  // names the data folders and keys the single-instance socket
  std::string package_name;
  std::string package_description;
  WindowConfig window;
  std::vector<CspDirective> csp;
  // The host's own commands the window may call; everything else of the host and its plugins is refused.
  std::vector<std::string> allowed_host_commands;
  bool global_object = true;
  std::shared_ptr<const AssetStore> assets;
  // The application icon as PNG images, smallest first; the window shows it. Empty: no icon of its own.
  std::vector<std::string_view> icons;
  // Written into the HTML pages as they are served (see fill_site_markers).
  std::string site_host;
  std::string site_url;

  // The policy sent with an HTML page of the asset store.
  std::string csp_for(std::string_view html_key) const;
};

// An HTML page as served: every @SITE_HOST@ and @SITE_URL@ replaced by the site's host name and address,
// HTML-escaped. One pass, so a value that holds a marker stays as it is.
std::string fill_site_markers(std::string_view html, std::string_view site_host, std::string_view site_url);

// The launcher's configuration over the given asset store.
AppContext build_app_context(std::shared_ptr<const AssetStore> assets);

// "major.minor.patch", each a decimal number without a sign; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// The asset table of the page folder, compiled in by the build.
AssetTable page_asset_table();

}  // namespace qlm::shell
