#pragma once

#include <expected>
#include <string>

namespace orevani {

// The one error type of the application's own operations. Its message is what
// leaves the core: commands reject with it and the pipeline classifies by its start.
class AppError {
 public:
  enum class Kind {
    MicrophoneNotFound,
    AudioStreamStart,
    Resample,
    HotkeyRegistration,
    InvalidStateTransition,
    NotRecording,
    AlreadyRecording,
    ApiKeyNotSet,
    Api,
    Network,
    Clipboard,
    KeystrokeSimulation,
    Database,
    InvalidSetting,
    ModelNotDownloaded,
    ModelLoad,
    ModelDownload,
    Transcription,
    Translation,
    OllamaServer,
    OllamaModel,
    OllamaTranslationTimeout,
  };

  static AppError microphone_not_found() { return AppError(Kind::MicrophoneNotFound); }
  static AppError audio_stream_start(std::string d) { return AppError(Kind::AudioStreamStart, std::move(d)); }
  static AppError resample(std::string d) { return AppError(Kind::Resample, std::move(d)); }
  static AppError hotkey_registration(std::string d) { return AppError(Kind::HotkeyRegistration, std::move(d)); }
  static AppError invalid_state_transition(std::string from, std::string to) {
    return AppError(Kind::InvalidStateTransition, std::move(from), std::move(to));
  }
  static AppError not_recording() { return AppError(Kind::NotRecording); }
  static AppError already_recording() { return AppError(Kind::AlreadyRecording); }
  static AppError api_key_not_set() { return AppError(Kind::ApiKeyNotSet); }
  static AppError api(std::string d) { return AppError(Kind::Api, std::move(d)); }
  static AppError network(std::string d) { return AppError(Kind::Network, std::move(d)); }
  static AppError clipboard(std::string d) { return AppError(Kind::Clipboard, std::move(d)); }
  static AppError keystroke_simulation(std::string d) { return AppError(Kind::KeystrokeSimulation, std::move(d)); }
  static AppError database(std::string d) { return AppError(Kind::Database, std::move(d)); }
  static AppError invalid_setting(std::string key, std::string value) {
    return AppError(Kind::InvalidSetting, std::move(key), std::move(value));
  }
  static AppError model_not_downloaded(std::string d) { return AppError(Kind::ModelNotDownloaded, std::move(d)); }
  static AppError model_load(std::string d) { return AppError(Kind::ModelLoad, std::move(d)); }
  static AppError model_download(std::string d) { return AppError(Kind::ModelDownload, std::move(d)); }
  static AppError transcription(std::string d) { return AppError(Kind::Transcription, std::move(d)); }
  static AppError translation(std::string d) { return AppError(Kind::Translation, std::move(d)); }
  static AppError ollama_server(std::string d) { return AppError(Kind::OllamaServer, std::move(d)); }
  static AppError ollama_model(std::string d) { return AppError(Kind::OllamaModel, std::move(d)); }
  static AppError ollama_translation_timeout() { return AppError(Kind::OllamaTranslationTimeout); }

  Kind kind() const { return kind_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  std::string message() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  explicit AppError(Kind k, std::string a = {}, std::string b = {})
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

template <typename T>
using AppResult = std::expected<T, AppError>;

// Result of operations whose error is a plain text (database messages, validation texts).
template <typename T>
using TextResult = std::expected<T, std::string>;

}  // namespace orevani
