#include "speech/speech.h"

#include <system_error>

#include "speech/internal/sherpa_onnx.h"

namespace orevani {

// The digests are the ones each publisher lists with its files: SHA-1 for the Whisper ggml files,
// SHA-256 for the Kotoba file and the SenseVoice bundle.
const std::array<ModelDefinition, 8> MODEL_CATALOG = {{
    {"whisper-tiny", "Whisper Tiny", "ggml-tiny.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin", 75, EngineType::Whisper, false,
     "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
    {"whisper-base", "Whisper Base", "ggml-base.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", 142, EngineType::Whisper, false,
     "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {"whisper-small", "Whisper Small", "ggml-small.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin", 487, EngineType::Whisper, false,
     "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {"whisper-medium", "Whisper Medium", "ggml-medium.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin", 1500, EngineType::Whisper, false,
     "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
    {"whisper-large-v3-turbo", "Whisper Large v3 Turbo", "ggml-large-v3-turbo.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin", 1600, EngineType::Whisper,
     false, "4af2b29d7ec73d781377bfd1758ca957a807e941"},
    {"whisper-large-v3", "Whisper Large v3", "ggml-large-v3.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin", 3100, EngineType::Whisper, false,
     "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
    {"kotoba-whisper-v2", "Kotoba Whisper v2 (日本語特化)", "ggml-kotoba-whisper-v2.0-q5_0.bin",
     "https://huggingface.co/kotoba-tech/kotoba-whisper-v2.0-ggml/resolve/main/ggml-kotoba-whisper-v2.0-q5_0.bin", 538,
     EngineType::Whisper, false, "4a3b92192b5d3578ff854a5876213e2e27af0c2d357492c2d14271e82c303658"},
    // The int8-only bundle of the sherpa-onnx "asr-models" release (bzip2; 163,002,883 bytes as
    // the release lists the asset). Its top directory is flattened into "sense-voice-int8".
    {"sensevoice-small", "SenseVoice Small", "sense-voice-int8",
     "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
     "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2",
     163, EngineType::SenseVoice, true, "7d1efa2138a65b0b488df37f8b89e3d91a60676e416f515b952358d83dfd347e",
     163'002'883},
}};

std::string_view engine_type_name(EngineType t) {
  switch (t) {
    case EngineType::Whisper: return "whisper";
    case EngineType::Parakeet: return "parakeet";
    case EngineType::SenseVoice: return "sense_voice";
  }
  return "whisper";
}

std::string_view engine_type_log_name(EngineType t) {
  switch (t) {
    case EngineType::Whisper: return "Whisper";
    case EngineType::Parakeet: return "Parakeet";
    case EngineType::SenseVoice: return "SenseVoice";
  }
  return "Whisper";
}

const ModelDefinition* find_model_definition(std::string_view id) {
  for (const auto& def : MODEL_CATALOG)
    if (def.id == id) return &def;
  return nullptr;
}

std::filesystem::path model_local_path(const std::filesystem::path& models_dir, const ModelDefinition& def) {
  std::string_view name = def.filename;
  constexpr std::string_view kArchive = ".tar.gz";
  if (def.is_directory && name.ends_with(kArchive)) name.remove_suffix(kArchive.size());
  return models_dir / std::string(name);
}

bool is_downloaded(const std::filesystem::path& models_dir, const ModelDefinition& def) {
  std::error_code ec;
  const auto path = model_local_path(models_dir, def);
  if (!def.is_directory) return std::filesystem::is_regular_file(path, ec);
  // A folder without the engine's files (left by an older build, a crash or a user) is no model.
  return std::filesystem::is_directory(path, ec) && missing_model_files(def.engine_type, path).empty();
}

bool is_model_downloaded(const std::filesystem::path& models_dir, std::string_view id) {
  const ModelDefinition* def = find_model_definition(id);
  return def != nullptr && is_downloaded(models_dir, *def);
}

std::filesystem::path models_dir_for(const std::filesystem::path& data_dir) { return data_dir / "models"; }

}  // namespace orevani
