#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "external/cloud.h"
#include "support/mock_http_server.h"

namespace orevani {
namespace {

using cloud::sanitize_error_body;

TEST(SanitizeErrorBody, CutsAtACharacterBoundaryThenMasksKeys) {
  const std::string a200(200, 'a');
  const std::string kana(67, 'x');  // 67 bytes, then three-byte characters across byte 200
  std::string japanese = kana;
  for (int i = 0; i < 60; ++i) japanese += "あ";
  const std::string long_key_tail = std::string(195, 'b') + "sk-abcdefghij and more";
  struct Case {
    std::string body;
    std::string prefix;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(250, 'a'), "sk-", a200 + "...(truncated)"},
      {a200, "sk-", a200},
      {japanese, "sk-", japanese.substr(0, 67 + 3 * 44) + "...(truncated)"},  // 199 bytes kept
      {R"({"key":"sk-abc123"} tail)", "sk-", R"({"key":"sk-****"} tail)"},
      {"sk- next", "sk-", "sk-**** next"},
      {"a sk-one,b sk-two'c", "sk-", "a sk-****,b sk-****'c"},
      {"key sk-x\u3000after", "sk-", "key sk-****\u3000after"},  // ideographic space ends a key
      {long_key_tail, "sk-", std::string(195, 'b') + "sk-****"},  // the key runs into the suffix
      {std::string(197, 'c') + "sk-abcdef", "sk-", std::string(197, 'c') + "sk-****"},
      {std::string(199, 'c') + "sk-abc", "sk-", std::string(199, 'c') + "s...(truncated)"},  // cut prefix
      {R"(API key not valid: AIzaSy-12 "x")", "AIza", R"(API key not valid: AIza**** "x")"},
      {"not text \xff\xfe", "sk-", ""},
      {"", "sk-", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_error_body(c.body, c.prefix), c.expected) << c.body;
}

TEST(SanitizeErrorBody, TheLiteralKeySentIsMaskedWhateverItsForm) {
  EXPECT_EQ(sanitize_error_body("bad key proj_ABCDEFGH12 here", "sk-", "proj_ABCDEFGH12"), "bad key **** here");
  EXPECT_EQ(sanitize_error_body("k=sk-ABCDEFGH12 x", "sk-", "sk-ABCDEFGH12"), "k=sk-**** x");
  // Masked before the cut, so no part of it survives at the end either.
  const std::string key = "zzzzzzzzzzzzzzzzzzzz";
  const std::string body = std::string(190, '.') + key;
  EXPECT_EQ(sanitize_error_body(body, "sk-", key), std::string(190, '.') + "****");
}

TEST(CloudRequest, WholeRequestUnlimitedButStallsAndConnectsBounded) {
  const auto r = cloud::request("POST", "http://127.0.0.1:1/x");
  EXPECT_EQ(r.total_timeout.count(), 0);
  EXPECT_GT(r.low_speed_time.count(), 0);
  EXPECT_GT(r.low_speed_bytes, 0);
  EXPECT_GT(r.connect_timeout.count(), 0);
  EXPECT_GT(r.max_body_bytes, 0u);
}

TEST(CloudRequest, AStalledReplyIsANetworkError) {
  test::MockHttpServer server;
  server.post("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.status = 200;
  });
  server.start();
  auto req = cloud::request("POST", server.base_url() + "/stall");
  req.low_speed_time = std::chrono::seconds(1);  // the stall limit, shortened for the test
  auto r = http::send(req);
  ASSERT_FALSE(r.has_value());
  auto net = cloud::network_error(r.error());
  ASSERT_TRUE(net.has_value()) << r.error().message;
  EXPECT_TRUE(net->message().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << net->message();
}

}  // namespace
}  // namespace orevani
