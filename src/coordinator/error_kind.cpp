#include "coordinator/error_kind.h"

#include <array>
#include <utility>

namespace orevani {

std::string_view error_kind_name(TranscriptionErrorKind kind) {
  switch (kind) {
    case TranscriptionErrorKind::ApiError: return "api_error";
    case TranscriptionErrorKind::MicNotFound: return "mic_not_found";
    case TranscriptionErrorKind::ModelNotDownloaded: return "model_not_downloaded";
    case TranscriptionErrorKind::NetworkError: return "network_error";
    case TranscriptionErrorKind::TranscriptionError: return "transcription_error";
    case TranscriptionErrorKind::OllamaTimeout: return "ollama_timeout";
    case TranscriptionErrorKind::Unknown: return "unknown";
  }
  return "unknown";
}

TranscriptionErrorKind classify_error(std::string_view message) {
  using K = TranscriptionErrorKind;
  static constexpr std::array<std::pair<std::string_view, K>, 14> kPrefixes{{
      {"APIキーが未設定です", K::ApiError},
      {"APIエラー:", K::ApiError},
      {"マイクが検出されません", K::MicNotFound},
      {"音声ストリームの開始に失敗", K::MicNotFound},
      {"モデルがダウンロードされていません", K::ModelNotDownloaded},
      {"モデルのロードに失敗", K::ModelNotDownloaded},
      {"モデルのダウンロードに失敗", K::ModelNotDownloaded},
      {"Ollamaモデルエラー:", K::ModelNotDownloaded},
      {"ネットワークエラー:", K::NetworkError},
      {"Ollama接続エラー:", K::NetworkError},
      {"Ollamaサーバーエラー:", K::NetworkError},
      {"文字起こしエラー:", K::TranscriptionError},
      {"翻訳エラー:", K::TranscriptionError},
      {"Ollama翻訳タイムアウト", K::OllamaTimeout},
  }};
  for (const auto& [prefix, kind] : kPrefixes)
    if (message.starts_with(prefix)) return kind;
  return K::Unknown;
}

NotificationText notification_text(TranscriptionErrorKind kind, std::string_view language) {
  const bool ja = language == "ja";
  switch (kind) {
    case TranscriptionErrorKind::ApiError:
      return ja ? NotificationText{"APIエラー", "APIキーを確認してください"}
                : NotificationText{"API Error", "Please check your API key"};
    case TranscriptionErrorKind::MicNotFound:
      return ja ? NotificationText{"マイク未接続", "マイクが検出されません"}
                : NotificationText{"Mic Not Found", "No microphone detected"};
    case TranscriptionErrorKind::ModelNotDownloaded:
      return ja ? NotificationText{"モデル未ダウンロード", "設定画面からモデルをダウンロードしてください"}
                : NotificationText{"Model Not Downloaded", "Please download a model from settings"};
    case TranscriptionErrorKind::NetworkError:
      return ja ? NotificationText{"ネットワークエラー", "インターネット接続を確認してください"}
                : NotificationText{"Network Error", "Please check your internet connection"};
    case TranscriptionErrorKind::TranscriptionError:
      return ja ? NotificationText{"文字起こしエラー", "文字起こし処理でエラーが発生しました"}
                : NotificationText{"Transcription Error", "An error occurred during transcription"};
    case TranscriptionErrorKind::OllamaTimeout:
      return ja ? NotificationText{"翻訳タイムアウト", "Ollamaサーバーが応答しません"}
                : NotificationText{"Translation Timeout", "Ollama server is not responding"};
    case TranscriptionErrorKind::Unknown: break;
  }
  return ja ? NotificationText{"エラー", "予期しないエラーが発生しました"}
            : NotificationText{"Error", "An unexpected error occurred"};
}

}  // namespace orevani
