#include "shell/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "core/logging.h"
#include "testing/log_capture.h"

namespace orevani::shell {
namespace {

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Rows as the build stores them: brotli streams with the size of the file.
struct Row {
  std::string key, text, mime, stored;
};
const std::vector<Row> kRows = [] {
  std::vector<Row> rows = {{"/index.html", "<html>page</html>", "text/html", ""},
                           {"/assets/index-AbC12345.js", "console.log(1)", "text/javascript", ""},
                           {"/assets/index-XyZ98765.css", "body{}", "text/css", ""},
                           {"/about.html", "<html>about</html>", "text/html", ""}};
  for (auto& r : rows) r.stored = brotli(r.text);
  return rows;
}();
std::vector<EmbeddedAsset> table_of(const std::vector<Row>& rows) {
  std::vector<EmbeddedAsset> out;
  for (const auto& r : rows)
    out.push_back({r.key, reinterpret_cast<const unsigned char*>(r.stored.data()), r.stored.size(), r.text.size(), r.mime});
  return out;
}
const std::vector<EmbeddedAsset> kTable = table_of(kRows);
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
    EXPECT_EQ(text_of(*r), std::find_if(kRows.begin(), kRows.end(), [&](const Row& row) { return row.key == c.key; })->text);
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

TEST(AssetTable, AStreamThatDoesNotDecompressCountsAsAbsent) {
  std::vector<Row> rows = kRows;
  rows[3].stored = rows[3].stored.substr(0, rows[3].stored.size() / 2);  // about.html cut short
  rows[1].text += "x";                                                    // script's recorded size is wrong
  const auto broken = table_of(rows);
  AssetTable table(broken, kHashes, std::string(kCsp));
  for (const char* path : {"/about", "/assets/index-AbC12345.js"}) {
    auto r = table.serve(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->key, "/index.html");
    EXPECT_TRUE(r->fell_back);
  }
  rows[0].stored = "not brotli";
  const auto no_page = table_of(rows);
  EXPECT_FALSE(AssetTable(no_page, kHashes, std::string(kCsp)).serve("/"));
}

TEST(EmbeddedAssets, ThisBuildEmbedsAPageWithItsScriptHashes) {
  auto assets = embedded_assets();
  bool page = false;
  std::size_t scripts = 0;
  for (const auto& a : assets) {
    if (a.key == "/index.html") page = true;
    if (a.key.ends_with(".js")) ++scripts;
    EXPECT_TRUE(a.key.starts_with("/")) << a.key;
    auto bytes = decompress_asset(a);
    ASSERT_TRUE(bytes) << a.key;
    EXPECT_EQ(bytes->size(), a.original_size);
    if (a.original_size > 4096) EXPECT_LT(a.size, a.original_size / 2) << a.key;  // stored compressed
  }
  EXPECT_TRUE(page);
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
  for (auto h : embedded_script_hashes()) EXPECT_EQ(h.size(), 53u) << h;
}

}  // namespace
}  // namespace orevani::shell
