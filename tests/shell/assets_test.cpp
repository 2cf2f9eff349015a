#include "shell/assets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/logging.h"

namespace orevani::shell {
namespace {

const unsigned char kPage[] = "<html>page</html>";
const unsigned char kScript[] = "console.log(1)";
const unsigned char kStyle[] = "body{}";
const unsigned char kAbout[] = "<html>about</html>";

const EmbeddedAsset kTable[] = {
    {"/index.html", kPage, sizeof kPage - 1, "text/html"},
    {"/assets/index-AbC12345.js", kScript, sizeof kScript - 1, "text/javascript"},
    {"/assets/index-XyZ98765.css", kStyle, sizeof kStyle - 1, "text/css"},
    {"/about.html", kAbout, sizeof kAbout - 1, "text/html"},
};
const std::string_view kHashes[] = {"'sha256-AAAA'"};
constexpr std::string_view kCsp = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' https://s.example";

std::string text_of(const AssetResponse& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

TEST(AssetTable, ServesEachRequestByTheLookupRules) {
  AssetTable table(kTable, kHashes, std::string(kCsp));
  struct Case {
    std::string path;
    std::string key;
    std::string mime;
    bool fell_back;
  } cases[] = {
      {"/", "/index.html", "text/html", false},
      {"", "/index.html", "text/html", false},
      {"/#/widget", "/index.html", "text/html", false},
      {"/assets/index-AbC12345.js", "/assets/index-AbC12345.js", "text/javascript", false},
      {"/assets/index-AbC12345.js?v=3", "/assets/index-AbC12345.js", "text/javascript", false},
      {"/assets/%69ndex-XyZ98765.css", "/assets/index-XyZ98765.css", "text/css", false},
      {"/about", "/about.html", "text/html", false},
      {"/about/", "/about.html", "text/html", false},
      {"/settings", "/index.html", "text/html", true},
      {"/../../etc/passwd", "/index.html", "text/html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = table.serve(c.path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->mime, c.mime);
    EXPECT_EQ(r->fell_back, c.fell_back);
    EXPECT_EQ(r->bytes.size(), table.find(c.key)->size);
  }
}

TEST(AssetTable, PagesCarryThePolicyWithScriptHashesOtherFilesNone) {
  AssetTable table(kTable, kHashes, std::string(kCsp));
  auto page = table.serve("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->csp,
            "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self'; connect-src 'self' https://s.example");
  EXPECT_EQ(text_of(*page), "<html>page</html>");
  auto style = table.serve("/assets/index-XyZ98765.css");
  ASSERT_TRUE(style);
  EXPECT_TRUE(style->csp.empty());
  EXPECT_EQ(text_of(*style), "body{}");
}

TEST(AssetTable, FallbackIsLoggedAndATableWithoutThePageFails) {
  log::Capture capture;
  AssetTable table(kTable, kHashes, std::string(kCsp));
  ASSERT_TRUE(table.serve("/settings"));
  EXPECT_TRUE(capture.contains("Asset `settings` not found; fallback to index.html"));

  AssetTable no_page(std::span<const EmbeddedAsset>(kTable).subspan(1, 2), {}, std::string(kCsp));
  EXPECT_FALSE(no_page.serve("/missing"));
  EXPECT_TRUE(no_page.serve("/assets/index-AbC12345.js"));
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsBrokenOnes) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%"), "%");
}

TEST(EmbeddedAssets, ThisBuildEmbedsAPageWithItsScriptHashes) {
  auto assets = embedded_assets();
  bool page = false;
  std::size_t scripts = 0;
  for (const auto& a : assets) {
    if (a.key == "/index.html") page = true;
    if (a.key.ends_with(".js")) ++scripts;
    EXPECT_TRUE(a.key.starts_with("/")) << a.key;
  }
  EXPECT_TRUE(page);
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
  for (auto h : embedded_script_hashes()) EXPECT_EQ(h.size(), 53u) << h;
}

}  // namespace
}  // namespace orevani::shell
