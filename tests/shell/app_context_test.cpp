/*
 * Checks that fill_site_markers swaps the @SITE_HOST@ and @SITE_URL@ markers in page HTML for
 * HTML-escaped values in a single pass. It also checks that the packed index page, once filled
 * from build_app_context, keeps no marker and names the build's site host in a content attribute.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/build_config.hpp"

namespace qlm::shell {
namespace {

TEST(SiteMarkers, AreFilledEscapedAndOnlyOnce) {
  // Each case gives the page text, the host and URL to put in, and the exact text expected back.
  struct Case {
    std::string html, host, url, want;
  } cases[] = {
      {R"(<meta content="@SITE_HOST@"><a href="@SITE_URL@/x">@SITE_HOST@</a>)", "h.example", "https://h.example",
       R"(<meta content="h.example"><a href="https://h.example/x">h.example</a>)"},
      {R"(<meta content="@SITE_URL@">)", "", R"(https://127.0.0.1:9/?a=1&b="<'>")",
       R"(<meta content="https://127.0.0.1:9/?a=1&amp;b=&quot;&lt;&#39;&gt;&quot;">)"},
      // A value holding a marker is not filled again; a broken marker stays.
      {"@SITE_HOST@ @SITE_URL", "@SITE_URL@", "u", "@SITE_URL@ @SITE_URL"},
      {"no markers \xc3\xbc", "h", "u", "no markers \xc3\xbc"},
  };
  // The source html is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(fill_site_markers(c.html, c.host, c.url), c.want) << c.html;
}

TEST(SiteMarkers, TheLaunchersPageCarriesTheBuildsSite) {
  AssetStore store(page_asset_table());
  auto page = store.get("/index.html");
  ASSERT_TRUE(page);
  // No asset store is given; only the context's site fields are used here.
  auto context = build_app_context(nullptr);
  std::string served = fill_site_markers(*page, context.site_host, context.site_url);
  // Any leftover "@SITE_" would mean a marker the page uses is not filled.
  EXPECT_EQ(served.find("@SITE_"), std::string::npos);
  EXPECT_NE(served.find(R"(content=")" + core::build::site_host() + R"(")"), std::string::npos);
}

}  // namespace
}  // namespace qlm::shell
