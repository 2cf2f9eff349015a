#include <gtest/gtest.h>

#include "core/logging.h"
#include "local_llm/internal/translation.h"
#include "cloud/cloud.h"
#include "testing/log_capture.h"
#include "testing/scripted_chat_server.h"
#include "testing/stepping_clock.h"

namespace orevani::test {
namespace {

using local_llm::translate_offline;

std::vector<std::string> contents(const Json& body) {
  std::vector<std::string> out;
  for (const auto& m : body["messages"]) out.push_back(m["role"].get<std::string>() + ": " + m["content"].get<std::string>());
  return out;
}

TEST(OfflineTranslation, DedicatedPathFromAutomaticDetection) {
  ScriptedChatServer s({{200, chat_answer("Translation: こんにちは、世界")}});
  SteppingClock clock;
  log::Capture logs;
  auto r = translate_offline(s.base_url(), "Hello, world", "", "Japanese", "translategemma:4b",
                             std::vector<std::string>{"ignored"}, clock);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "こんにちは、世界");
  const auto bodies = s.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].dump(),
            Json({{"model", "translategemma:4b"},
                  {"messages",
                   {{{"role", "user"},
                     {"content",
                      "You are a professional  (auto) to Japanese (ja) translator. Accurately convey the meaning while "
                      "adhering to Japanese grammar and cultural sensitivities.\n\n\nHello, world"}}}},
                  {"stream", false},
                  {"think", false},
                  {"keep_alive", "30m"},
                  {"options", {{"num_ctx", 4096}, {"num_predict", 1024}, {"temperature", 0.1}}}})
                .dump());
  EXPECT_TRUE(logs.contains("translategemma翻訳開始 (model=translategemma:4b, auto → ja)"));
  EXPECT_TRUE(logs.contains("オフライン翻訳完了: 12 文字 → 8 文字"));
}

TEST(OfflineTranslation, DedicatedPathFailures) {
  struct Case {
    std::string target;
    std::string answer;
    std::size_t requests;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"Russian", "x", 0, "翻訳エラー: translategemmaが未対応の言語です: Russian"},
           {"English", "<|think|>hm</|think|>", 1, "翻訳エラー: translategemmaから空のレスポンスが返されました"},
           {"English", "  今日は\n  晴れ ", 1, "翻訳エラー: translategemmaが原文をそのまま返しました"},
       }) {
    ScriptedChatServer s({{200, chat_answer(c.answer)}});
    SteppingClock clock;
    auto r = translate_offline(s.base_url(), "今日は 晴れ", "Japanese", c.target, "translategemma", {}, clock);
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(s.bodies().size(), c.requests);
  }
}

TEST(OfflineTranslation, GenericPathMessagesAndSecondAttemptWarning) {
  const std::string text = "今日はいい天気です";
  ScriptedChatServer s({{200, chat_answer(text)}, {200, chat_answer(text)}});
  SteppingClock clock;
  log::Capture logs;
  auto r = translate_offline(s.base_url(), text, "Japanese", "English", "my-translategemma",
                             std::vector<std::string>{"丁寧に", "短く"}, clock);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, text);  // judged untranslated twice: the second answer is the fallback
  const auto bodies = s.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  std::string constraints = prompt::strict_translation_constraints().substr(2);
  ASSERT_TRUE(constraints.starts_with("Strict constraints (highest priority):"));
  const std::string generic =
      "system: You are a professional translator. Translate the user text from Japanese into English. Preserve "
      "meaning, tone, and formatting. Respond with translated text only.";
  const std::string user = "user: ⟦OREVANI:INPUT:BEGIN⟧\n" + text + "\n⟦OREVANI:INPUT:END⟧";
  EXPECT_EQ(contents(bodies[0]),
            (std::vector<std::string>{generic, "system: 丁寧に", "system: 短く", "system: " + constraints, user}));
  EXPECT_EQ(contents(bodies[1]),
            (std::vector<std::string>{generic, "system: 丁寧に", "system: 短く",
                                      "system: Important: Do not repeat the original text. Return only the translated "
                                      "result in the target language.",
                                      "system: " + constraints, user}));
  EXPECT_EQ(bodies[0]["options"].dump(), local_llm::ollama_options("my-translategemma").dump());
  EXPECT_TRUE(logs.contains("オフライン翻訳: 未翻訳と判定、リトライします (attempt 1)"));
  EXPECT_TRUE(logs.contains("オフライン翻訳: 未翻訳と判定、リトライします (attempt 2)"));
  EXPECT_TRUE(logs.contains("オフライン翻訳: 未翻訳判定だがフォールバックとして使用"));
}

TEST(OfflineTranslation, GenericPathOutcomes) {
  struct Case {
    std::string name;
    std::string source, target;
    std::vector<std::string> answers;
    std::optional<std::string> output;  // none: the empty-answer error
    std::size_t requests;
  };
  for (const auto& c : std::vector<Case>{
           {"same names, same text", "", "", {"Hello there"}, "Hello there", 1},
           {"mostly Japanese plus one English sentence", "Japanese", "English",
            {"これは日本語の文章です。まだ日本語です。It is sunny today."}, "It is sunny today.", 1},
           {"untranslated then empty", "Japanese", "English", {"こんにちは", "<|think|>x</|think|>"}, std::nullopt, 2},
           {"empty then a translation", "Japanese", "English", {"<|think|>x</|think|>", "Hello"}, "Hello", 2},
       }) {
    std::vector<ScriptedChatServer::Reply> replies;
    for (const auto& a : c.answers) replies.push_back({200, chat_answer(a)});
    ScriptedChatServer s(replies);
    SteppingClock clock;
    const std::string text = c.name.starts_with("same") ? "Hello there" : "こんにちは";
    auto r = translate_offline(s.base_url(), text, c.source, c.target, "gemma4:e4b", {}, clock);
    if (c.output) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, *c.output) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), "翻訳エラー: Ollamaから空のレスポンスが返されました") << c.name;
    }
    EXPECT_EQ(s.bodies().size(), c.requests) << c.name;
  }
}

TEST(OfflineTranslation, ChatErrorsEndTheTranslationAtOnce) {
  ScriptedChatServer s({{404, "no such model"}});
  SteppingClock clock;
  auto r = translate_offline(s.base_url(), "こんにちは", "Japanese", "English", "llama3", {}, clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "翻訳エラー: Ollama Chat API エラー (HTTP 404 Not Found): no such model");
  EXPECT_EQ(s.bodies().size(), 1u);
}

TEST(OfflineTranslation, Helpers) {
  EXPECT_EQ(local_llm::normalize_for_comparison("Hello  World\n\tAGAIN"), local_llm::normalize_for_comparison("hello world again"));
  EXPECT_EQ(local_llm::normalize_for_comparison("  ÄB\u3000c "), "äb c");
  EXPECT_EQ(local_llm::language_code("Japanese"), "ja");
  EXPECT_EQ(local_llm::language_code("Portuguese"), "pt");
  EXPECT_EQ(local_llm::language_code("japanese"), std::nullopt);
  EXPECT_EQ(local_llm::language_code(""), std::nullopt);
  EXPECT_DOUBLE_EQ(local_llm::cjk_share("日本 ab"), 0.5);
  EXPECT_DOUBLE_EQ(local_llm::cjk_share("한국어"), 1.0);
  EXPECT_DOUBLE_EQ(local_llm::cjk_share(" \n"), 0.0);
  EXPECT_EQ(local_llm::extract_english_sentences("日本語。Hello! 123. ok？Bye"), "Hello! ok？ Bye");
  EXPECT_EQ(local_llm::extract_english_sentences("日本語だけ。"), "日本語だけ。");
  EXPECT_TRUE(local_llm::is_untranslated("Hello", "hello", "English", "Japanese"));
  EXPECT_FALSE(local_llm::is_untranslated("Hello", "hello", "", ""));
  EXPECT_FALSE(local_llm::is_untranslated("", "", "English", "Japanese"));
  EXPECT_TRUE(local_llm::is_untranslated("今日は", "今日は晴れ OK", "Japanese", "English"));
  EXPECT_FALSE(local_llm::is_untranslated("today", "今日は晴れ", "", "English"));
}

}  // namespace
}  // namespace orevani::test
