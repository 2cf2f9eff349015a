#include <gtest/gtest.h>

#include "core/logging.h"
#include "cloud/cloud.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"

namespace orevani {
namespace {

using openai::openai_format;
using openai::openai_transcribe;
using openai::openai_translate;

std::string quoted(const std::string& s) { return Json(s).dump(); }

struct OpenAiServer {
  OpenAiServer() {
    server.post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(reply, "application/json");
    });
    server.post_form("/v1/audio/transcriptions",
                     [this](const std::vector<test::MockHttpServer::FormPart>& p, httplib::Response& res) {
                       parts = p;
                       res.status = status;
                       res.set_content(reply, "application/json");
                     });
    server.start();
  }
  test::MockHttpServer server;
  cloud::Config config{.openai = server.base_url()};
  int status = 200;
  std::string reply;
  std::vector<test::MockHttpServer::FormPart> parts;
};

const std::vector<std::string> kRules = {"敬語にする"};

TEST(OpenAiClient, ChatRequestBodyAndHeaders) {
  OpenAiServer s;
  s.reply = R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"  整形済み \n"}},)"
            R"({"message":{"content":"second"}}],"usage":{"total_tokens":3}})";
  auto r = openai_format(s.config, "sk-test", "gpt-4.1-mini", kRules, "せいけい \"前\"");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "整形済み");

  const auto seen = s.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("User-Agent"), "Orevani/1.0.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  const std::string expected = R"({"messages":[{"content":)" + quoted(prompt::build_formatter_prompt(kRules)) +
                               R"(,"role":"system"},{"content":)" +
                               quoted(prompt::kInputBegin.data() + std::string("\nせいけい \"前\"\n") +
                                      std::string(prompt::kInputEnd)) +
                               R"(,"role":"user"}],"model":"gpt-4.1-mini","temperature":0.3})";
  EXPECT_EQ(seen[0].body, expected);
}

TEST(OpenAiClient, TranslationSendsTheTranslatorPrompt) {
  OpenAiServer s;
  s.reply = R"({"choices":[{"message":{"content":"Hello"}}]})";
  log::Capture logs;
  const std::vector<std::string> extra = {"keep names"};
  auto r = openai_translate(s.config, "sk-test", "gpt-4.1-mini", "こんにちは", "Japanese", "English", extra);
  ASSERT_EQ(r, AppResult<std::string>("Hello"));
  const auto body = Json::parse(s.server.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"], prompt::build_translation_prompt("Japanese", "English", extra));
  EXPECT_EQ(body["messages"][1]["content"], prompt::wrap_input("こんにちは"));
  EXPECT_TRUE(logs.contains("[taliro_lib::external::openai_client][INFO] Chat API を呼び出します (model=gpt-4.1-mini, Japanese → English)"));
  EXPECT_TRUE(logs.contains("翻訳完了: 5 文字 → 5 文字"));
}

TEST(OpenAiClient, ChatRepliesAndErrors) {
  struct Case {
    int status;
    std::string reply;
    bool translate;
    AppResult<std::string> expected;
  };
  const Case cases[] = {
      {200, R"({"choices":[]})", false, ""},
      {200, R"({"choices":[{"message":{"content":null}}]})", true, ""},
      {200, R"({"choices":[{"message":{}}]})", false, ""},
      {401, "", true, std::unexpected(AppError::translation("Chat API エラー (HTTP 401 Unauthorized): "))},
      {500, "boom", false, std::unexpected(AppError::api("Chat API エラー (HTTP 500 Internal Server Error): boom"))},
      {599, "x", false, std::unexpected(AppError::api("Chat API エラー (HTTP 599 <unknown status code>): x"))},
      {429, R"({"error":"bad key sk-abc123"})", false,
       std::unexpected(AppError::api("Chat API エラー (HTTP 429 Too Many Requests): {\"error\":\"bad key sk-****\"}"))},
  };
  for (const auto& c : cases) {
    OpenAiServer s;
    s.status = c.status;
    s.reply = c.reply;
    auto r = c.translate ? openai_translate(s.config, "sk-test", "m", "t", "Japanese", "English", {})
                         : openai_format(s.config, "sk-test", "m", kRules, "t");
    EXPECT_EQ(r, c.expected) << c.reply << " -> " << (r ? *r : r.error().message());
  }
}

TEST(OpenAiClient, UnreadableRepliesAreParseErrorsOfTheUsesVariant) {
  const std::string prefix = "レスポンスのパースに失敗: ";
  const std::string replies[] = {
      R"({"id":"x"})",                                  // no choices
      R"({"choices":[{"message":{"content":"a"}}], "choices":[]})",  // a member given twice
      R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
      R"({"choices":[{"message":{"content":"a"}})",     // truncated
      "<html>busy</html>",
      R"({"choices":[{"message":{"content":7}}]})",
      R"({"choices":[{"text":"a"}]})",                  // a choice without its message
      "[]",
  };
  for (const auto& reply : replies) {
    OpenAiServer s;
    s.reply = reply;
    auto f = openai_format(s.config, "sk-test", "m", kRules, "t");
    ASSERT_FALSE(f.has_value()) << reply;
    EXPECT_EQ(f.error().kind(), AppError::Kind::Api);
    EXPECT_TRUE(f.error().first().starts_with(prefix)) << f.error().first();
    auto t = openai_translate(s.config, "sk-test", "m", "t", "", "English", {});
    ASSERT_FALSE(t.has_value()) << reply;
    EXPECT_EQ(t.error().kind(), AppError::Kind::Translation);
    EXPECT_TRUE(t.error().first().starts_with(prefix)) << t.error().first();
  }
}

TEST(OpenAiClient, HugeReplyIsAParseErrorNotACrash) {
  OpenAiServer s;
  s.reply = R"({"choices":[{"message":{"content":")" + std::string(50 << 20, 'a') + R"("}}]})";
  auto r = openai_format(s.config, "sk-test", "m", kRules, "t");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
  EXPECT_TRUE(r.error().first().starts_with("レスポンスのパースに失敗: ")) << r.error().first();
}

TEST(OpenAiClient, RefusedConnectionIsANetworkErrorForEveryUse) {
  test::MockHttpServer gone;
  gone.start();
  const std::string url = gone.base_url();
  gone.stop();  // the port now refuses connections
  const cloud::Config config{.openai = url};
  const AppResult<std::string> results[] = {
      openai_format(config, "sk-test", "m", kRules, "t"),
      openai_translate(config, "sk-test", "m", "t", "a", "b", {}),
      openai_transcribe(config, "sk-test", "whisper-1", "ja", "RIFF", std::nullopt, std::nullopt),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_TRUE(r.error().message().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << r.error().message();
  }
}

TEST(OpenAiClient, TranscriptionFormPartsInOrder) {
  OpenAiServer s;
  s.reply = R"({"text":"  こんにちは ","usage":{}})";
  log::Capture logs;
  const std::string wav("RIFF\0\x01\xff", 7);
  auto r = openai_transcribe(s.config, "sk-test", "whisper-1", "ja", wav, std::string(), std::nullopt);
  ASSERT_EQ(r, AppResult<std::string>("  こんにちは "));  // not trimmed
  ASSERT_EQ(s.parts.size(), 4u);
  EXPECT_EQ(s.parts[0].name, "file");
  EXPECT_EQ(s.parts[0].filename, "audio.wav");
  EXPECT_EQ(s.parts[0].content_type, "audio/wav");
  EXPECT_EQ(s.parts[0].content, wav);
  EXPECT_EQ(s.parts[1].name, "model");
  EXPECT_EQ(s.parts[1].content, "whisper-1");
  EXPECT_EQ(s.parts[2].name, "language");
  EXPECT_EQ(s.parts[2].content, "ja");
  EXPECT_EQ(s.parts[3].name, "response_format");
  EXPECT_EQ(s.parts[3].content, "json");
  const auto seen = s.server.requests();
  EXPECT_EQ(seen.at(0).header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen.at(0).header("User-Agent"), "Orevani/1.0.0");
  EXPECT_TRUE(seen.at(0).header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_TRUE(logs.contains("Whisper API を呼び出します (model=whisper-1, language=ja, prompt=empty, instructions=none)"));
  EXPECT_TRUE(logs.contains("文字起こし完了: 8 文字"));

  r = openai_transcribe(s.config, "sk-test", "gpt-4o-transcribe", "en", wav, "Tokyo, Osaka", "- Use polite form");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(s.parts.size(), 6u);
  EXPECT_EQ(s.parts[4].name, "prompt");
  EXPECT_EQ(s.parts[4].content, "Tokyo, Osaka");
  EXPECT_EQ(s.parts[5].name, "instructions");
  EXPECT_EQ(s.parts[5].content, "- Use polite form");
  EXPECT_TRUE(logs.contains("prompt=set, instructions=set"));
}

TEST(OpenAiClient, TranscriptionErrors) {
  struct Case {
    int status;
    std::string reply;
    std::string text;
  };
  const Case cases[] = {
      {400, R"({"error":{"message":"Incorrect API key provided: sk-secret1234"}})",
       R"(Whisper API エラー (HTTP 400 Bad Request): {"error":{"message":"Incorrect API key provided: sk-****"}})"},
      {200, R"({"transcript":"x"})", "レスポンスのパースに失敗: missing field `text`"},
      {200, R"({"text":null})", "レスポンスのパースに失敗: invalid type for `text`: expected a string"},
  };
  for (const auto& c : cases) {
    OpenAiServer s;
    s.status = c.status;
    s.reply = c.reply;
    auto r = openai_transcribe(s.config, "sk-test", "whisper-1", "ja", "RIFF", std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::api(c.text)) << r.error().message();
  }
  OpenAiServer s;
  s.reply = "{\"text\":\"a\"";
  auto r = openai_transcribe(s.config, "sk-test", "whisper-1", "ja", "RIFF", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().first().starts_with("レスポンスのパースに失敗: ")) << r.error().first();
}

TEST(OpenAiClient, LiteralKeyIsMaskedWhateverItsForm) {
  OpenAiServer s;
  s.status = 401;
  s.reply = "key proj-0123456789abcdef is not valid";
  auto r = openai_format(s.config, "proj-0123456789abcdef", "m", kRules, "t");
  EXPECT_EQ(r, AppResult<std::string>(std::unexpected(
                   AppError::api("Chat API エラー (HTTP 401 Unauthorized): key **** is not valid"))));
}

TEST(OpenAiClient, KeyWithAControlCharacterIsRefusedBeforeAnyRequest) {
  OpenAiServer s;
  s.reply = R"({"text":"x"})";
  auto r = openai_transcribe(s.config, "sk-a\nb", "whisper-1", "ja", "RIFF", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
  EXPECT_TRUE(r.error().first().starts_with("APIリクエスト送信エラー: ")) << r.error().first();
  EXPECT_EQ(r.error().first().find("sk-a"), std::string::npos);
  auto t = openai_translate(s.config, "sk-a\x01", "m", "t", "a", "b", {});
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().first().starts_with("翻訳リクエスト送信エラー: ")) << t.error().first();
  EXPECT_TRUE(s.server.requests().empty());
}

}  // namespace
}  // namespace orevani
