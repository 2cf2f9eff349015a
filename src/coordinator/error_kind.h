#pragma once

#include <string>
#include <string_view>

namespace orevani {

enum class TranscriptionErrorKind {
  ApiError,
  MicNotFound,
  ModelNotDownloaded,
  NetworkError,
  TranscriptionError,
  OllamaTimeout,
  Unknown,
};

// "api_error", "mic_not_found", …: the payload of `transcription-error`.
std::string_view error_kind_name(TranscriptionErrorKind kind);

// The kind of an error text, by how it begins (byte for byte).
TranscriptionErrorKind classify_error(std::string_view message);

struct NotificationText {
  std::string_view title;
  std::string_view body;
};

// Exactly "ja" gives the Japanese texts, anything else the English ones.
NotificationText notification_text(TranscriptionErrorKind kind, std::string_view language);

}  // namespace orevani
