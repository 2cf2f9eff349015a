#include "services/context_detector.h"

#include <gtest/gtest.h>

#include "coordinator/error_kind.h"
#include "core/app_error.h"

namespace orevani {
namespace {

TEST(CleanWindowTitle, CollapsesWhiteSpaceAndCutsAt300Bytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string a300(300, 'a');
  const std::string a301(301, 'a');
  // 296 ASCII bytes and then a 3-byte character across the 297-byte mark.
  const std::string spanning = std::string(296, 'b') + "あいう";
  const Case cases[] = {
      {"  Inbox \t-\n  Mail\u3000app  ", "Inbox - Mail app"},
      {" \t\n ", ""},
      {a300, a300},
      {a301, std::string(297, 'a') + "..."},
      {spanning, std::string(296, 'b') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_window_title(c.in), c.out) << c.in;
}

TEST(ChooseCategory, PatternsKeywordsAndTheBrowserRule) {
  const std::vector<CategoryMatchRule> rules = {
      {"email", true, {"thunderbird"}, {"gmail"}},
      {"off", false, {"editor"}, {"docs"}},
      {"chat", true, {"Slack", "team"}, {"slack"}},
      {"browser", true, {"firefox"}, {"never"}},
      {"notes", true, {"obsidian"}, {"Notion"}},
      {"any", true, {""}, {}},
  };
  struct Case {
    const char* name;
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"SLACK", "", "chat"},                        // case-insensitive
      {"msteams", "", "chat"},                      // substring
      {"firefox-esr", "My NOTION page", "notes"},   // keyword in another letter case
      {"firefox", "Gmail - Inbox", "email"},        // a category before the browser one
      {"firefox", "", "browser"},                   // no title: keywords not tested
      {"firefox", "never mind", "browser"},         // the browser's own keywords never count
      {"firefox", "google docs", "browser"},        // disabled categories never chosen
      {"editor", "", "any"},                        // disabled by pattern; the empty pattern matches
      {"unknown", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_category(c.name, c.title, rules), c.expected) << c.name << "/" << c.title;
}

TEST(ClassifyError, PrefixesDecideTheKind) {
  struct Case {
    std::string text;
    const char* kind;
  };
  const Case cases[] = {
      {AppError::transcription("x").message(), "transcription_error"},
      {AppError::translation("x").message(), "transcription_error"},
      {AppError::ollama_translation_timeout().message(), "ollama_timeout"},
      {AppError::ollama_model("x").message(), "model_not_downloaded"},
      {AppError::model_load("x").message(), "model_not_downloaded"},
      {AppError::model_download("x").message(), "model_not_downloaded"},
      {AppError::model_not_downloaded("x").message(), "model_not_downloaded"},
      {AppError::api_key_not_set().message(), "api_error"},
      {AppError::api("x").message(), "api_error"},
      {AppError::microphone_not_found().message(), "mic_not_found"},
      {AppError::audio_stream_start("x").message(), "mic_not_found"},
      {AppError::network("x").message(), "network_error"},
      {AppError::ollama_server("x").message(), "network_error"},
      {"Ollama接続エラー: refused", "network_error"},
      {AppError::invalid_setting("k", "v").message(), "unknown"},
      {"", "unknown"},
      {"失敗: 翻訳エラー: x", "unknown"},  // only the start counts
      {"APIエラー：全角コロン", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_kind_name(classify_error(c.text)), c.kind) << c.text;
}

TEST(NotificationText, JapaneseOnlyForExactlyJa) {
  EXPECT_EQ(notification_text(TranscriptionErrorKind::OllamaTimeout, "ja").title, "翻訳タイムアウト");
  EXPECT_EQ(notification_text(TranscriptionErrorKind::OllamaTimeout, "").title, "Translation Timeout");
  EXPECT_EQ(notification_text(TranscriptionErrorKind::Unknown, "JA").body, "An unexpected error occurred");
  EXPECT_EQ(notification_text(TranscriptionErrorKind::NetworkError, "ja").body, "インターネット接続を確認してください");
}

}  // namespace
}  // namespace orevani
