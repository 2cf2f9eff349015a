#include <gtest/gtest.h>

#include "cloud/cloud.h"
#include "testing/mock_http_server.h"

namespace orevani {
namespace {

TEST(KeyCheck, OpenAiSendsTheModelListRequest) {
  test::MockHttpServer server;
  server.get("/v1/models", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.start();
  EXPECT_EQ(openai::openai_check_key({.openai = server.base_url()}, "sk-abc"), AppResult<bool>(true));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-abc");
  EXPECT_EQ(seen[0].header("User-Agent"), "Orevani/1.0.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "");
  EXPECT_TRUE(seen[0].body.empty());
}

TEST(KeyCheck, GeminiSendsTheModelListRequest) {
  test::MockHttpServer server;
  server.get("/v1beta/models", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  server.start();
  EXPECT_EQ(gemini::gemini_check_key({.gemini = server.base_url()}, "AIza-k"), AppResult<bool>(false));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1beta/models");
  EXPECT_EQ(seen[0].header("x-goog-api-key"), "AIza-k");
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[0].header("User-Agent"), "Orevani/1.0.0");
}

TEST(KeyCheck, OtherTransportFailuresAreApiForOpenAiAndNetworkForGemini) {
  // A scheme the transport does not speak fails without a connection attempt.
  const cloud::Config unspoken{.openai = "ftp://127.0.0.1:1", .gemini = "ftp://127.0.0.1:1"};
  auto r = openai::openai_check_key(unspoken, "k");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
  EXPECT_TRUE(r.error().first().starts_with("API検証リクエストに失敗: ")) << r.error().first();
  auto q = gemini::gemini_check_key(unspoken, "k");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().kind(), AppError::Kind::Network);
}

}  // namespace
}  // namespace orevani
