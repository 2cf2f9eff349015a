#include <gtest/gtest.h>

#include "core/logging.h"
#include "cloud/cloud.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"

namespace orevani {
namespace {

struct GeminiServer {
  GeminiServer() {
    server.post(R"(/v1beta/models/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(reply, "application/json");
    });
    server.start();
  }
  test::MockHttpServer server;
  cloud::Config config{.gemini = server.base_url()};
  int status = 200;
  std::string reply = R"({"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"}}]})";
};

TEST(GeminiClient, PathHeadersAndBodyBytes) {
  GeminiServer s;
  auto r = gemini::gemini_generate_content(s.config, "AIzaKey", "gemini-2.5-flash", "sys \"x\"", "user\nmsg", 0.3f);
  ASSERT_EQ(r, AppResult<std::string>("ok"));
  const auto seen = s.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(seen[0].header("x-goog-api-key"), "AIzaKey");
  EXPECT_EQ(seen[0].header("User-Agent"), "Orevani/1.0.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[0].body,
            R"({"contents":[{"parts":[{"text":"user\nmsg"}],"role":"user"}],)"
            R"("generationConfig":{"temperature":0.30000001192092896},)"
            R"("system_instruction":{"parts":[{"text":"sys \"x\""}]}})");
}

TEST(GeminiClient, ModelNameIsOnePercentEncodedSegment) {
  GeminiServer s;
  auto r = gemini::gemini_generate_content(s.config, "AIzaKey", "../../x?y#z", "s", "u", 0.3f);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(s.server.requests().at(0).target, "/v1beta/models/..%2F..%2Fx%3Fy%23z:generateContent");
}

TEST(GeminiClient, RepliesAndErrors) {
  const std::string no_text = "Gemini APIのレスポンスにテキストが含まれていません";
  struct Case {
    int status;
    std::string reply;
    AppResult<std::string> expected;
  };
  const Case cases[] = {
      {200, R"({"candidates":[{"content":{"parts":[{"text":"first"},{"text":"second"}]}},)"
            R"({"content":{"parts":[{"text":"other"}]}}],"usageMetadata":{}})",
       "first"},
      {200, R"({"candidates":[{"content":{"parts":[{"text":"  \n "}]}}]})", ""},
      {200, R"({"candidates":[]})", std::unexpected(AppError::api(no_text))},
      {200, R"({})", std::unexpected(AppError::api(no_text))},
      {200, R"({"candidates":null})", std::unexpected(AppError::api(no_text))},
      {200, R"({"candidates":[{"finishReason":"SAFETY"}]})", std::unexpected(AppError::api(no_text))},
      {200, R"({"candidates":[{"content":{"parts":[]}}]})", std::unexpected(AppError::api(no_text))},
      {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})", std::unexpected(AppError::api(no_text))},
      {400, R"({"error":{"message":"API key not valid: AIzaSyBad"}})",
       std::unexpected(AppError::api(
           R"(Gemini API エラー (HTTP 400 Bad Request): {"error":{"message":"API key not valid: AIza****"}})"))},
      {503, "", std::unexpected(AppError::api("Gemini API エラー (HTTP 503 Service Unavailable): "))},
  };
  for (const auto& c : cases) {
    GeminiServer s;
    s.status = c.status;
    s.reply = c.reply;
    auto r = gemini::gemini_generate_content(s.config, "AIzaKey", "gemini-2.5-flash", "s", "u", 0.3f);
    EXPECT_EQ(r, c.expected) << c.reply << " -> " << (r ? *r : r.error().message());
  }
}

TEST(GeminiClient, UnreadableRepliesAreParseErrors) {
  const std::string replies[] = {
      R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"candidates":[]})",
      R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":1}]}}]})",
      R"({"candidates":{})",
      R"({"candidates":[{"content":)",
      "not json",
  };
  for (const auto& reply : replies) {
    GeminiServer s;
    s.reply = reply;
    auto r = gemini::gemini_generate_content(s.config, "AIzaKey", "gemini-2.5-flash", "s", "u", 0.3f);
    ASSERT_FALSE(r.has_value()) << reply;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
    EXPECT_TRUE(r.error().first().starts_with("レスポンスのパースに失敗: ")) << r.error().first();
  }
}

TEST(GeminiClient, FormatAndTranslateSendTheirPrompts) {
  GeminiServer s;
  log::Capture logs;
  const std::vector<std::string> rules = {"敬語にする"};
  ASSERT_EQ(gemini::gemini_format(s.config, "AIzaKey", "gemini-2.5-flash", rules, "テキスト"),
            AppResult<std::string>("ok"));
  const std::vector<std::string> extra = {"keep names"};
  ASSERT_EQ(gemini::gemini_translate(s.config, "AIzaKey", "gemini-2.5-flash", "テキスト", "Japanese", "English", extra),
            AppResult<std::string>("ok"));
  const auto seen = s.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  const auto format = Json::parse(seen[0].body);
  EXPECT_EQ(format["system_instruction"]["parts"][0]["text"], prompt::build_formatter_prompt(rules));
  EXPECT_EQ(format["contents"][0]["parts"][0]["text"], prompt::wrap_input("テキスト"));
  const auto translate = Json::parse(seen[1].body);
  EXPECT_EQ(translate["system_instruction"]["parts"][0]["text"],
            prompt::build_translation_prompt("Japanese", "English", extra));
  const std::string target = "[taliro_lib::external::gemini_client][INFO] ";
  EXPECT_TRUE(logs.contains(target + "Geminiフォーマット API を呼び出します (model=gemini-2.5-flash, ルール数=1)"));
  EXPECT_TRUE(logs.contains(target + "Geminiフォーマット完了: 4 文字 → 2 文字"));
  EXPECT_TRUE(logs.contains(target + "Gemini API を呼び出します (model=gemini-2.5-flash, Japanese → English)"));
  EXPECT_TRUE(logs.contains(target + "Gemini翻訳完了: 4 文字 → 2 文字"));
}

TEST(GeminiClient, TranslationWrapsEveryErrorButTheNetworks) {
  {
    GeminiServer s;
    s.status = 400;
    s.reply = "bad";
    auto r = gemini::gemini_translate(s.config, "AIzaKey", "gemini-2.5-flash", "t", "Japanese", "English", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "翻訳エラー: Gemini翻訳エラー: APIエラー: Gemini API エラー (HTTP 400 Bad Request): bad");
  }
  test::MockHttpServer gone;
  gone.start();
  const cloud::Config config{.gemini = gone.base_url()};
  gone.stop();
  auto r = gemini::gemini_translate(config, "AIzaKey", "gemini-2.5-flash", "t", "Japanese", "English", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(r.error().message().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << r.error().message();
}

TEST(GeminiClient, KeyWithAControlCharacterIsRefusedBeforeAnyRequest) {
  GeminiServer s;
  auto r = gemini::gemini_generate_content(s.config, "AIza\r\nX-Evil: 1", "gemini-2.5-flash", "s", "u", 0.3f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
  EXPECT_TRUE(r.error().first().starts_with("Gemini APIリクエスト送信エラー: ")) << r.error().first();
  EXPECT_EQ(gemini::gemini_check_key(s.config, "AIza\nx").error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(s.server.requests().empty());
}

}  // namespace
}  // namespace orevani
