#include "core/app_error.h"

namespace orevani {

std::string AppError::message() const {
  switch (kind_) {
    case Kind::MicrophoneNotFound: return "マイクが検出されません";
    case Kind::AudioStreamStart: return "音声ストリームの開始に失敗しました: " + first_;
    case Kind::Resample: return "リサンプリングエラー: " + first_;
    case Kind::HotkeyRegistration: return "ホットキーの登録に失敗しました: " + first_;
    case Kind::InvalidStateTransition: return "不正な状態遷移: " + first_ + " → " + second_;
    case Kind::NotRecording: return "録音が進行中ではありません";
    case Kind::AlreadyRecording: return "既に録音中です";
    case Kind::ApiKeyNotSet: return "APIキーが未設定です";
    case Kind::Api: return "APIエラー: " + first_;
    case Kind::Network: return "ネットワークエラー: " + first_;
    case Kind::Clipboard: return "クリップボードエラー: " + first_;
    case Kind::KeystrokeSimulation: return "キーストロークシミュレーションエラー: " + first_;
    case Kind::Database: return "データベースエラー: " + first_;
    case Kind::InvalidSetting: return "設定値が不正です: " + first_ + " = " + second_;
    case Kind::ModelNotDownloaded: return "モデルがダウンロードされていません: " + first_;
    case Kind::ModelLoad: return "モデルのロードに失敗しました: " + first_;
    case Kind::ModelDownload: return "モデルのダウンロードに失敗しました: " + first_;
    case Kind::Transcription: return "文字起こしエラー: " + first_;
    case Kind::Translation: return "翻訳エラー: " + first_;
    case Kind::OllamaServer: return "Ollamaサーバーエラー: " + first_;
    case Kind::OllamaModel: return "Ollamaモデルエラー: " + first_;
    case Kind::OllamaTranslationTimeout: return "Ollama翻訳タイムアウト";
  }
  return {};
}

}  // namespace orevani
