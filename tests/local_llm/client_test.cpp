#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/environment.h"
#include "core/logging.h"
#include "local_llm/internal/client.h"
#include "cloud/cloud.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/scripted_chat_server.h"
#include "testing/stepping_clock.h"
#include "testing/wait.h"

namespace orevani::test {
namespace {

using namespace std::chrono_literals;

TEST(LocalLlmClient, OptionsPerModelName) {
  const std::string five = R"({"num_ctx":8192,"num_predict":1024,"temperature":0.1,"top_p":0.95,"top_k":64})";
  const std::string three = R"({"num_ctx":4096,"num_predict":1024,"temperature":0.1})";
  for (auto [model, expected] : {std::pair{"gemma4:e4b", five}, {"gemma4", five}, {"gemma3:4b", three},
                                 {"translategemma", three}, {"Gemma4", three}})
    EXPECT_EQ(local_llm::ollama_options(model).dump(), expected) << model;
}

TEST(LocalLlmClient, ChatReplyParsing) {
  struct Case {
    std::string body;
    std::optional<std::string> answer;  // none: a parse error
  };
  for (const auto& c : std::vector<Case>{
           {R"({"message":{"content":"  hi \n"}})", "  hi \n"},
           {R"({"message":null})", ""},
           {R"({})", ""},
           {R"({"message":{"role":"assistant"}})", ""},
           {R"({"message":{"content":null},"done":true,"extra":[1]})", ""},
           {R"({"message":{"content":"a"},"message":{"content":"b"}})", std::nullopt},
           {R"({"message":{"content":"a","content":"b"}})", std::nullopt},
           {R"({"message":"text"})", std::nullopt},
           {R"({"message":{"content":5}})", std::nullopt},
           {R"([1])", std::nullopt},
           {"<html>busy</html>", std::nullopt},
       }) {
    auto r = local_llm::parse_chat_reply(c.body);
    if (c.answer) {
      ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
      EXPECT_EQ(*r, *c.answer) << c.body;
    } else {
      EXPECT_FALSE(r.has_value()) << c.body;
    }
  }
}

TEST(LocalLlmClient, JitterIsTheSubSecondNanosModulo501AsMilliseconds) {
  EXPECT_EQ(local_llm::retry_jitter(0ns), 0ms);
  EXPECT_EQ(local_llm::retry_jitter(5'000'000'500ns), 500ms);
  EXPECT_EQ(local_llm::retry_jitter(7'000'000'501ns), 0ms);
  EXPECT_EQ(local_llm::retry_jitter(1'999'999'999ns), Clock::Duration(999'999'999 % 501));
  EXPECT_EQ(local_llm::retry_jitter(-3ns), 0ms);
}

TEST(LocalLlmClient, ServerErrorsAreRetriedAfterOneAndTwoSecondsPlusJitter) {
  ScriptedChatServer s({{503, "busy 1"}, {503, "busy 2"}, {200, chat_answer("third")}});
  SteppingClock clock;
  log::Capture logs;
  auto r = local_llm::ollama_chat(s.base_url(), Json{{"model", "m"}}, clock);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "third");
  EXPECT_EQ(s.server.requests().size(), 3u);
  const auto sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_GE(sleeps[0], 1000ms);
  EXPECT_LE(sleeps[0], 1500ms);
  EXPECT_GE(sleeps[1], 2000ms);
  EXPECT_LE(sleeps[1], 2500ms);
  EXPECT_TRUE(logs.contains("Ollama一時的なHTTP 503 Service Unavailable; リトライ (1/3)"));
  EXPECT_TRUE(logs.contains("Ollama一時的なHTTP 503 Service Unavailable; リトライ (2/3)"));
}

TEST(LocalLlmClient, FailuresAndTheirTexts) {
  struct Case {
    std::vector<ScriptedChatServer::Reply> replies;
    std::size_t requests;
    AppError::Kind kind;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{{503, "a"}, {502, "b"}, {503, "third body"}}, 3, AppError::Kind::Translation,
            "翻訳エラー: Ollama Chat API エラー (HTTP 503 Service Unavailable): third body"},
           {{{404, R"({"error":"model 'x' not found"})"}}, 1, AppError::Kind::Translation,
            R"(翻訳エラー: Ollama Chat API エラー (HTTP 404 Not Found): {"error":"model 'x' not found"})"},
           {{{200, "not json"}}, 1, AppError::Kind::Translation, "翻訳エラー: レスポンスのパースに失敗: "},
       }) {
    ScriptedChatServer s(c.replies);
    SteppingClock clock;
    auto r = local_llm::ollama_chat(s.base_url(), Json::object(), clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_EQ(s.server.requests().size(), c.requests);
  }
}

TEST(LocalLlmClient, RefusedConnectionsWarnTwiceThenFail) {
  MockHttpServer gone;
  const std::string url = gone.base_url();
  gone.start();
  gone.stop();
  SteppingClock clock;
  log::Capture logs;
  auto r = local_llm::ollama_chat(url, Json::object(), clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::OllamaServer);
  EXPECT_TRUE(r.error().message().starts_with("Ollamaサーバーエラー: Ollama接続エラー: ")) << r.error().message();
  EXPECT_TRUE(logs.contains("Ollama一時的なネットワークエラー; リトライ (1/3): "));
  EXPECT_TRUE(logs.contains("Ollama一時的なネットワークエラー; リトライ (2/3): "));
  EXPECT_FALSE(logs.contains("(3/3)"));
  EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST(LocalLlmClient, NoHeadInTimeIsTheTimeoutErrorWithoutRetry) {
  MockHttpServer server;
  server.post("/api/chat", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1s);
    res.set_content(chat_answer("late"), "application/json");
  });
  server.start();
  SteppingClock clock;
  auto r = local_llm::ollama_chat(server.base_url(), Json::object(), clock, 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::OllamaTranslationTimeout);
  EXPECT_EQ(r.error().message(), "Ollama翻訳タイムアウト");
  // A slow machine can time out before the server has read the request; the call has returned,
  // so whatever the server sees from now on is all it will ever get.
  ASSERT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(LocalLlmClient, EndlessOrHugeRepliesAreParseErrors) {
  MockHttpServer server;
  server.post("/api/chat", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body == "\"endless\"") {
      res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(50ms);
        return sink.write("{", 1);
      });
    } else {
      res.set_content(std::string(local_llm::kMaxChatReplyBytes + 1, ' '), "application/json");
    }
  });
  server.start();
  SteppingClock clock;
  auto endless = local_llm::ollama_chat(server.base_url(), Json("endless"), clock, 500ms);
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().message().starts_with("翻訳エラー: レスポンスのパースに失敗: ")) << endless.error().message();
  auto huge = local_llm::ollama_chat(server.base_url(), Json("huge"), clock);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(),
            fmt::format("翻訳エラー: レスポンスのパースに失敗: reply body larger than {} bytes",
                        local_llm::kMaxChatReplyBytes));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(LocalLlmClient, CleanUp) {
  const std::pair<std::string, std::string> cases[] = {
      {"<|think|>a</|think|> Hello", "Hello"},
      {"Hello <|channel>thought x", "Hello"},
      {"Hi <|think|> x", "Hi <|think|> x"},
      {"<|think|>a</|think|>B<|think|>c</|think|> D", "B D"},
      {"A<|channel>thought x<channel|> B<|channel>thought y", "A B"},
      {"```text\nThe answer\n```", "The answer"},
      {"```text\r\nline 1\r\nline 2\r\n```", "line 1\nline 2"},
      {"```one line```", "```one line```"},
      {"```", "```"},
      {"Translated text: Translation: x", "Translation: x"},
      {"Translation: 翻訳: x", "x"},
      {"translation: x", "translation: x"},
      {"  \n<|think|>plan</|think|>\n```\n翻訳: こんにちは\n```\n ", "こんにちは"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(local_llm::clean_llm_output(in), out) << in;
}

TEST(LocalLlmClient, AliveCheckAndVersion) {
  struct Case {
    int tags_status;
    int version_status;
    std::string version_body;
    bool reachable;
    std::optional<std::string> version;
  };
  for (const auto& c : std::vector<Case>{
           {200, 200, R"({"version":"0.21.0","x":1})", true, "0.21.0"},
           {204, 200, R"({"version":5})", true, std::nullopt},
           {404, 500, R"({"version":"0.21.0"})", false, std::nullopt},
           {200, 200, "0.21.0", true, std::nullopt},
           {200, 200, R"({"other":"0.21.0"})", true, std::nullopt},
           {200, 200, R"(["0.21.0"])", true, std::nullopt},
       }) {
    MockHttpServer server;
    server.get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.tags_status;
      res.set_content(R"({"models":[]})", "application/json");
    });
    server.get("/api/version", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.version_status;
      res.set_content(c.version_body, "application/json");
    });
    server.start();
    EXPECT_EQ(local_llm::tags_reachable(server.base_url()), c.reachable) << c.version_body;
    EXPECT_EQ(local_llm::get_server_version(server.base_url()), c.version) << c.version_body;
  }
  MockHttpServer gone;
  gone.start();
  gone.stop();
  EXPECT_FALSE(local_llm::tags_reachable(gone.base_url()));
  EXPECT_EQ(local_llm::get_server_version(gone.base_url()), std::nullopt);
}

TEST(LocalLlmClient, DefaultAddressAndOverride) {
  const auto address_read_from = [](std::string value) {
    return read_environment([&](const char* name) -> std::optional<std::string> {
             if (std::string_view(name) == local_llm::kBaseUrlEnv) return value;
             return std::nullopt;
           })
        .local_llm.base_url;
  };
  EXPECT_EQ(address_read_from(""), "http://127.0.0.1:11434");
  EXPECT_EQ(address_read_from("http://127.0.0.1:1234/"), "http://127.0.0.1:1234");
}

TEST(OllamaFormat, ChatBodyPromptVariantAndCleanedAnswer) {
  const std::vector<std::string> rules{"敬語にする", "句読点を整える"};
  for (auto [model, variant] : {std::pair{"gemma4:e2b", "concise"}, {"llama3", "default"}}) {
    ScriptedChatServer s({{200, chat_answer("<|think|>plan</|think|>\n```\nこんにちは。\n```")}});
    SteppingClock clock;
    log::Capture logs;
    auto r = local_llm::ollama_format(s.base_url(), "こんにちは", rules, model, clock);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, "こんにちは。");
    const auto bodies = s.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const Json& b = bodies[0];
    const std::string system = std::string(variant) == "concise" ? prompt::build_concise_formatter_prompt(rules)
                                                                  : prompt::build_formatter_prompt(rules);
    const Json expected = {{"model", model},
                           {"messages",
                            {{{"role", "system"}, {"content", system}},
                             {{"role", "user"}, {"content", "⟦OREVANI:INPUT:BEGIN⟧\nこんにちは\n⟦OREVANI:INPUT:END⟧"}}}},
                           {"stream", false},
                           {"think", false},
                           {"keep_alive", "30m"},
                           {"options", local_llm::ollama_options(model)}};
    EXPECT_EQ(b.dump(), expected.dump());
    EXPECT_TRUE(logs.contains(fmt::format("Ollama 整形呼出: model={}, rules=2, input_len=15, variant={}", model, variant)));
  }
}

TEST(OllamaFormat, NothingToDoSendsNothing) {
  ScriptedChatServer s({{200, chat_answer("x")}});
  SteppingClock clock;
  EXPECT_EQ(local_llm::ollama_format(s.base_url(), " \n ", std::vector<std::string>{"rule"}, "llama3", clock).value(),
            " \n ");
  EXPECT_EQ(local_llm::ollama_format(s.base_url(), "text", {}, "llama3", clock).value(), "text");
  EXPECT_TRUE(s.server.requests().empty());
}

TEST(OllamaFormat, AnswerEmptyAfterCleanUpIsAnError) {
  ScriptedChatServer s({{200, chat_answer("<|think|>only thinking</|think|>")}});
  SteppingClock clock;
  auto r = local_llm::ollama_format(s.base_url(), "text", std::vector<std::string>{"rule"}, "llama3", clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "翻訳エラー: Ollama returned empty response after tag cleanup (raw_len=32, model=llama3)");
}

}  // namespace
}  // namespace orevani::test
