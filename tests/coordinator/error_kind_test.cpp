#include "coordinator/error_kind.h"

#include <gtest/gtest.h>

#include "core/app_error.h"

namespace orevani {
namespace {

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
