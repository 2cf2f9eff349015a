#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/logging.h"
#include "db/dictionary_repository.h"
#include "cloud/cloud.h"
#include "services/api_keys.h"
#include "dictation/dictation.h"
#include "testing/in_memory_secret_store.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "local_llm/internal/client.h"
#include "testing/stepping_clock.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

std::int16_t sample_at(const std::string& wav, std::size_t i) {
  const auto lo = static_cast<unsigned char>(wav[44 + 2 * i]);
  const auto hi = static_cast<unsigned char>(wav[45 + 2 * i]);
  return static_cast<std::int16_t>(lo | (hi << 8));
}

TEST(EncodeWav, EmptyFileIsTheBareHeader) {
  const std::string wav = encode_wav({});
  const std::string expected("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x00\x7d\0\0\x02\0\x10\0data\0\0\0\0",
                             44);
  EXPECT_EQ(wav, expected);
}

TEST(EncodeWav, SampleValuesClampScaleAndTruncate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.5f, 32767},  {-3.0f, -32767}, {nan, 0},  {0.5f, 16383},        {-0.00002f, 0},
      {1.0f, 32767},  {-1.0f, -32767}, {0.0f, 0}, {-0.5f, -16383},      {std::numeric_limits<float>::infinity(), 32767},
  };
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.first);
  const std::string wav = encode_wav(samples);
  ASSERT_EQ(wav.size(), 44 + 2 * cases.size());
  EXPECT_EQ(static_cast<unsigned char>(wav[4]), 36 + 2 * cases.size());
  EXPECT_EQ(static_cast<unsigned char>(wav[40]), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sample_at(wav, i), cases[i].second) << cases[i].first;
}

TEST(TranscriptionInstructions, OnlyForTheTwoModelsWithFormattingOnAndLines) {
  const std::vector<PromptRule> polite = {{"1", "Use polite form", 0, ""}};
  FormatCategory category;
  category.format_prompt = "\n  Keep lists  \r\n\n";
  const std::string head =
      "Format the transcribed text according to these rules. Only apply the specified changes; do not alter "
      "anything else.\n\n";
  EXPECT_EQ(build_transcription_instructions(true, "whisper-1", polite, &category), std::nullopt);
  EXPECT_EQ(build_transcription_instructions(false, "gpt-4o-transcribe", polite, &category), std::nullopt);
  EXPECT_EQ(build_transcription_instructions(true, "gpt-4o-transcribe", {}, nullptr), std::nullopt);
  EXPECT_EQ(build_transcription_instructions(true, "gpt-4o-mini-transcribe", polite, &category),
            head + "- Use polite form\n- Keep lists");
  const std::vector<PromptRule> empty_rule = {{"1", "", 0, ""}};
  EXPECT_EQ(build_transcription_instructions(true, "gpt-4o-transcribe", empty_rule, nullptr), head + "- ");
}

TEST(LanguageNames, KnownCodesAutoAndUnknown) {
  log::Capture logs;
  EXPECT_EQ(language_display_name("ja"), "Japanese");
  EXPECT_EQ(language_display_name("id"), "Indonesian");
  EXPECT_EQ(language_display_name("pt"), "Portuguese");
  EXPECT_EQ(language_display_name("auto"), "");
  EXPECT_EQ(language_display_name(""), "");
  EXPECT_FALSE(logs.contains("未知の言語コード"));
  EXPECT_EQ(language_display_name("JA"), "");
  EXPECT_TRUE(logs.contains("[taliro_lib::coordinator][WARN] 未知の言語コード: JA"));
}

// The language steps against loopback OpenAI and Gemini services, with keys in an in-memory store.
struct LanguageFixture {
  LanguageFixture() {
    server.post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"choices":[{"message":{"content":)" + Json(chat_answer).dump() + "}}]}", "application/json");
    });
    server.post(R"(/v1beta/models/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"candidates":[{"content":{"parts":[{"text":)" + Json(gemini_answer).dump() + "}]}}]}",
                      "application/json");
    });
    server.post_form("/v1/audio/transcriptions",
                     [this](const std::vector<test::MockHttpServer::FormPart>& parts, httplib::Response& res) {
                       form = parts;
                       res.set_content(R"({"text":"文字起こし"})", "application/json");
                     });
    server.start();
    secrets->set_password(kKeyringService, kOpenAiKeyAccount, "sk-openai");
    secrets->set_password(kKeyringService, kGeminiKeyAccount, "AIzaGemini");
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }
  Json last_body() const { return Json::parse(server.requests().back().body); }
  PipelineSettings translation(std::string mode, std::string model) const {
    PipelineSettings p;
    p.translation_enabled = true;
    p.translation_mode = Choice<ProcessingMode>(std::move(mode));
    p.online_translation_model = std::move(model);
    p.offline_translation_model = "translategemma";
    p.output_language = "en";
    return p;
  }
  void add_entry(const std::string& reading, const std::string& display) {
    auto g = app.lock();
    ASSERT_TRUE(db::insert_dictionary_entry(g.conn(), reading, display));
  }

  test::TestApp app;
  test::MockHttpServer server;
  std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
  // No local server answers here; its retries wait on virtual time.
  PipelineSteps steps{LanguageDeps{secrets,
                                   app.local_server,
                                   app.ctx.database.get(),
                                   std::make_shared<test::SteppingClock>(),
                                   {.openai = server.base_url(), .gemini = server.base_url()},
                                   {.base_url = "http://127.0.0.1:9"}}};
  std::string chat_answer = "Hello";
  std::string gemini_answer = "Hello from Gemini";
  std::vector<test::MockHttpServer::FormPart> form;
};

TEST(OnlineTranscription, UploadsTheWavWithTheStoredKey) {
  LanguageFixture f;
  auto r = f.steps.transcribe_online(std::vector<float>(4, 0.5f), "whisper-1", "ja", "Tokyo, Osaka", std::nullopt);
  ASSERT_EQ(r, AppResult<std::string>("文字起こし"));
  ASSERT_EQ(f.form.size(), 5u);
  EXPECT_EQ(f.form[0].content, encode_wav(std::vector<float>(4, 0.5f)));
  EXPECT_EQ(f.form[4].name, "prompt");
  EXPECT_EQ(f.form[4].content, "Tokyo, Osaka");
  EXPECT_EQ(f.server.requests()[0].header("Authorization"), "Bearer sk-openai");

  f.secrets->delete_password(kKeyringService, kOpenAiKeyAccount);
  auto missing = f.steps.transcribe_online({}, "whisper-1", "ja", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "APIキーが未設定です");
  EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(TranslationStep, RoutesByModeThenModelName) {
  struct Case {
    std::string mode, model;
    std::vector<std::string> paths;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"online", "gpt-4.1-mini", {"/v1/chat/completions"}, "Hello"},
      {"online", "gemini", {"/v1/chat/completions"}, "Hello"},
      {"anything", "gemini-2.5-flash", {"/v1beta/models/gemini-2.5-flash:generateContent"}, "Hello from Gemini"},
      {"offline", "gemini-2.5-flash", {}, std::nullopt},  // the local server decides first
  };
  for (const auto& c : cases) {
    LanguageFixture f;
    auto r = f.steps.translate_text("こんにちは", f.translation(c.mode, c.model), "ja", "[]");
    EXPECT_EQ(f.paths(), c.paths) << c.mode << " " << c.model;
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->translated_text, c.text);
      EXPECT_EQ(r->output_language, "en");
    } else {
      EXPECT_EQ(f.app.local_server->starts.load(), 1);
    }
  }
}

TEST(TranslationStep, SkipsWhenOffOrTheSameLanguage) {
  LanguageFixture f;
  log::Capture logs;
  auto off = f.translation("online", "gpt-4.1-mini");
  off.translation_enabled = false;
  auto r = f.steps.translate_text("こんにちは", off, "ja", "[]");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->translated_text.has_value());
  auto same = f.translation("online", "gpt-4.1-mini");
  same.output_language = "ja";
  r = f.steps.translate_text("こんにちは", same, "ja", "[]");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->translated_text.has_value());
  EXPECT_TRUE(logs.contains("出力言語と文字起こし言語が同じです (ja). 翻訳をスキップします"));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(TranslationStep, PromptFromLanguageNamesAndStoredInstructions) {
  const std::pair<std::string, std::vector<std::string>> prompts[] = {
      {"[]", {}}, {"not json", {}}, {R"(["keep names"])", {"keep names"}}, {R"([1])", {}}};
  for (const auto& [stored, instructions] : prompts) {
    LanguageFixture f;
    ASSERT_TRUE(f.steps.translate_text("こんにちは", f.translation("online", "gpt-4.1-mini"), "auto", stored));
    EXPECT_EQ(f.last_body()["messages"][0]["content"], prompt::build_translation_prompt("", "English", instructions))
        << stored;
    EXPECT_EQ(f.last_body()["messages"][1]["content"], prompt::wrap_input("こんにちは"));
  }
}

TEST(TranslationStep, Failures) {
  {
    LanguageFixture f;
    f.secrets->delete_password(kKeyringService, kGeminiKeyAccount);
    auto r = f.steps.translate_text("こんにちは", f.translation("online", "gemini-2.5-flash"), "ja", "[]");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "APIキーが未設定です");
    EXPECT_TRUE(f.server.requests().empty());
  }
  {
    LanguageFixture f;
    f.app.local_server->start_error = AppError::ollama_server("起動できません");
    auto r = f.steps.translate_text("こんにちは", f.translation("offline", "x"), "ja", "[]");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: 起動できません");
  }
  // An empty answer to a real text is a failed translation (the transcript is then kept), for both services.
  for (const std::string model : {"gpt-4.1-mini", "gemini-2.5-flash"}) {
    LanguageFixture f;
    f.chat_answer = " ";
    f.gemini_answer = "";
    auto r = f.steps.translate_text("こんにちは", f.translation("online", model), "ja", "[]");
    ASSERT_FALSE(r.has_value()) << model;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Translation);
    // An empty text translated to nothing is no failure.
    auto empty = f.steps.translate_text("", f.translation("online", model), "ja", "[]");
    ASSERT_TRUE(empty.has_value()) << model;
    EXPECT_EQ(empty->translated_text, "");
  }
}

Settings format_settings(bool enabled, std::string mode, std::string model) {
  Settings s = default_settings();
  s.output_rules_enabled = enabled;
  s.output_rules_mode = Choice<ProcessingMode>(std::move(mode));
  s.output_rules_model = std::move(model);
  return s;
}

TEST(FormattingStep, OffWithAnEmptyDictionarySkipsWithoutARequest) {
  LanguageFixture f;
  log::Capture logs;
  EXPECT_EQ(f.steps.format_text("テキスト", format_settings(false, "online", "gpt-4.1-mini"), {}, {}, std::nullopt),
            "テキスト");
  EXPECT_TRUE(logs.contains("[format-preflight] enabled=false, mode=online, model=gpt-4.1-mini, global_rules=0, "
                            "category=(none), dict=0, should_apply=false"));
  EXPECT_TRUE(logs.contains("[format-skipped] 整形対象ルールが存在しないためスキップ (enabled=false, rules=0, dict=0)"));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(FormattingStep, DictionaryAloneFormatsWithTheGlossary) {
  LanguageFixture f;
  f.add_entry("とうきょう", "東京");
  const std::vector<PromptRule> rules = {{"1", "敬語にする", 0, ""}};  // ignored: formatting is off
  log::Capture logs;
  EXPECT_EQ(f.steps.format_text("テキスト", format_settings(false, "online", "gpt-4.1-mini"), rules, {}, std::nullopt),
            "Hello");
  EXPECT_EQ(f.paths(), std::vector<std::string>{"/v1/chat/completions"});
  const std::vector<std::string> expected_rules = {*prompt::glossary_hint(std::vector<UserDictionaryEntry>{{"", "", "東京", ""}})};
  EXPECT_EQ(f.last_body()["messages"][0]["content"], prompt::build_formatter_prompt(expected_rules));
  EXPECT_EQ(f.last_body()["model"], "gpt-4.1-mini");
  EXPECT_TRUE(logs.contains("LLMフォーマット適用完了"));
}

TEST(FormattingStep, CategoryRulesAndRoadsOnline) {
  LanguageFixture f;
  FormatCategory chat;
  chat.id = "cat-1";
  chat.format_prompt = "短く\n\n 丁寧に \r\n";
  const std::vector<FormatCategory> categories = {chat};
  const std::vector<PromptRule> rules = {{"1", "敬語にする", 0, ""}};
  const DetectedContext context{"slack", "general", "cat-1"};
  log::Capture logs;
  EXPECT_EQ(f.steps.format_text("テキスト", format_settings(true, "online", "gemini-2.5-flash"), rules, categories, context),
            "Hello from Gemini");
  const std::vector<std::string> expected_rules = {"敬語にする", "短く", "丁寧に"};
  EXPECT_EQ(f.last_body()["system_instruction"]["parts"][0]["text"], prompt::build_formatter_prompt(expected_rules));
  EXPECT_TRUE(logs.contains("フォーマットルール適用: カテゴリ=Some(\"cat-1\"), ルール数=3"));
  EXPECT_TRUE(logs.contains("出力ルールカテゴリ適用（オンライン）: cat-1"));
}

TEST(FormattingStep, EveryFailureKeepsTheInput) {
  const std::vector<PromptRule> rules = {{"1", "敬語にする", 0, ""}};
  {
    LanguageFixture f;
    f.secrets->delete_password(kKeyringService, kGeminiKeyAccount);
    log::Capture logs;
    EXPECT_EQ(f.steps.format_text("テキスト", format_settings(true, "online", "gemini-2.5-flash"), rules, {}, std::nullopt),
              "テキスト");
    EXPECT_TRUE(logs.contains("Gemini APIキーの取得に失敗（フォーマットスキップ）: APIキーが未設定です"));
    EXPECT_TRUE(logs.contains("[format-identity-warn] 整形前後でテキストが変化していません (mode=online, input_len=12)"));
    EXPECT_TRUE(f.server.requests().empty());
  }
  {
    LanguageFixture f;  // blank input: nothing to send
    EXPECT_EQ(f.steps.format_text(" \n", format_settings(true, "online", "gpt-4.1-mini"), rules, {}, std::nullopt), " \n");
    EXPECT_TRUE(f.server.requests().empty());
  }
  {
    LanguageFixture f;  // an empty answer is a failed formatting, not an empty dictation
    f.chat_answer = "  ";
    log::Capture logs;
    EXPECT_EQ(f.steps.format_text("テキスト", format_settings(true, "online", "gpt-4.1-mini"), rules, {}, std::nullopt),
              "テキスト");
    EXPECT_TRUE(logs.contains("LLMフォーマットに失敗（元テキストを使用）: "));
  }
  {
    LanguageFixture f;  // offline: no cloud request; the local server answers for itself
    log::Capture logs;
    EXPECT_EQ(f.steps.format_text("テキスト", format_settings(true, "offline", "gpt-4.1-mini"), rules, {}, std::nullopt),
              "テキスト");
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.app.local_server->starts.load(), 0);  // formatting never starts the server
  }
}

}  // namespace
}  // namespace orevani
