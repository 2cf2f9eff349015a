#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"

struct whisper_context;
struct whisper_state;

namespace orevani {

struct WhisperSegment {
  std::string text;
  double start_seconds = 0;
  double end_seconds = 0;
};

// Whether a ggml model file holds every part its own header announces (checked before whisper.cpp
// reads it). A file that is not ggml at all counts as complete: whisper.cpp refuses it itself.
bool model_file_complete(const std::filesystem::path& model_file);

// One whisper.cpp context with the one decoding state made for it. Not thread-safe: the offline
// engine hands it to one transcription at a time.
class WhisperModel {
 public:
  ~WhisperModel();
  WhisperModel(const WhisperModel&) = delete;
  WhisperModel& operator=(const WhisperModel&) = delete;

  // The error is whisper.cpp's refusal in plain words (missing file, not a model, no state).
  static TextResult<std::unique_ptr<WhisperModel>> load(const std::filesystem::path& model_file);

  // Beam search of 3 with the dictation parameters. `language` nullopt asks whisper.cpp to detect
  // it. An error text means whisper.cpp reported a failure; a language or prompt holding a NUL
  // throws std::invalid_argument (it cannot be handed over at all).
  TextResult<std::string> transcribe(const std::vector<float>& samples, const std::optional<std::string>& language,
                                     const std::optional<std::string>& initial_prompt,
                                     std::vector<WhisperSegment>* segments = nullptr);

  // Decodes a second of silence with the dictation's beams and drops the answer. whisper.cpp first
  // touches the state's working memory and grows the beams' cache in its first run; this lets that
  // happen before a recording ends instead of after. Skips the encoder, and the decoder after it,
  // once `give_way` answers true.
  void warm_up(const std::function<bool()>& give_way);

 private:
  WhisperModel(std::shared_ptr<whisper_context> ctx, whisper_state* state) : ctx_(std::move(ctx)), state_(state) {}
  std::shared_ptr<whisper_context> ctx_;
  whisper_state* state_;
};

}  // namespace orevani
