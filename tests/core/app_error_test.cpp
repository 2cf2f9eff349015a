#include <gtest/gtest.h>

#include "core/app_error.h"

namespace orevani {
namespace {

TEST(AppError, MessagesMatchByteForByte) {
  const std::pair<AppError, std::string> cases[] = {
      {AppError::microphone_not_found(), "マイクが検出されません"},
      {AppError::audio_stream_start("x"), "音声ストリームの開始に失敗しました: x"},
      {AppError::resample("x"), "リサンプリングエラー: x"},
      {AppError::hotkey_registration("x"), "ホットキーの登録に失敗しました: x"},
      {AppError::invalid_state_transition("Idle", "Processing"), "不正な状態遷移: Idle → Processing"},
      {AppError::not_recording(), "録音が進行中ではありません"},
      {AppError::already_recording(), "既に録音中です"},
      {AppError::api_key_not_set(), "APIキーが未設定です"},
      {AppError::api("401 Unauthorized"), "APIエラー: 401 Unauthorized"},
      {AppError::network(""), "ネットワークエラー: "},
      {AppError::clipboard("x"), "クリップボードエラー: x"},
      {AppError::keystroke_simulation("x"), "キーストロークシミュレーションエラー: x"},
      {AppError::database("x"), "データベースエラー: x"},
      {AppError::invalid_setting("silence_threshold_sec", "-1"), "設定値が不正です: silence_threshold_sec = -1"},
      {AppError::model_not_downloaded("x"), "モデルがダウンロードされていません: x"},
      {AppError::model_load("x"), "モデルのロードに失敗しました: x"},
      {AppError::model_download("x"), "モデルのダウンロードに失敗しました: x"},
      {AppError::transcription("x"), "文字起こしエラー: x"},
      {AppError::translation("x"), "翻訳エラー: x"},
      {AppError::ollama_server("x"), "Ollamaサーバーエラー: x"},
      {AppError::ollama_model("x"), "Ollamaモデルエラー: x"},
      {AppError::ollama_translation_timeout(), "Ollama翻訳タイムアウト"},
  };
  EXPECT_EQ(std::size(cases), 22u);
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(AppError, DetailIsInsertedUnchanged) {
  EXPECT_EQ(AppError::api("{} %s \n").message(), "APIエラー: {} %s \n");
}

}  // namespace
}  // namespace orevani
