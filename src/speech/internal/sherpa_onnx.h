#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "speech/speech.h"

namespace orevani {

// What a transcription of an ONNX engine is told; nullopt language means the engine's own choice.
struct OnnxTranscribeOptions {
  std::optional<std::string> language;
};

// A SenseVoice or Parakeet recogniser over ONNX Runtime.
class OnnxEngine {
 public:
  virtual ~OnnxEngine() = default;
  virtual TextResult<std::string> transcribe(const std::vector<float>& samples, const OnnxTranscribeOptions& options) = 0;
};

// Both run on sherpa-onnx's C library (libsherpa-onnx-c-api.so of the pinned 1.13.8 package),
// loaded on first use. The error text says what the library refused.
TextResult<std::unique_ptr<OnnxEngine>> create_sense_voice_engine(const std::filesystem::path& model_dir);
TextResult<std::unique_ptr<OnnxEngine>> create_parakeet_engine(const std::filesystem::path& model_dir);

// The files of `model_dir` the engine for `type` needs and would not find, each by its preferred
// name; empty when none is missing (and for Whisper, whose model is one file).
std::vector<std::string> missing_model_files(EngineType type, const std::filesystem::path& model_dir);

// Where the library is looked for: beside ORT_DYLIB_PATH's file, then the install root's library directory.
std::vector<std::filesystem::path> sherpa_onnx_library_candidates();
// The library's own version text, or the loading error.
TextResult<std::string> sherpa_onnx_version();

}  // namespace orevani
