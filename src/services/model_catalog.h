#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orevani {

// The engine that runs a catalogue model; the numbers are the wire values.
enum class EngineType : int { Whisper = 0, Parakeet = 1, SenseVoice = 2 };

// "whisper", "parakeet", "sense_voice".
std::string_view engine_type_name(EngineType t);
// "Whisper", "Parakeet", "SenseVoice" (as the log shows them).
std::string_view engine_type_log_name(EngineType t);

struct ModelDefinition {
  std::string_view id;
  std::string_view name;
  std::string_view filename;
  std::string_view url;
  std::uint64_t size_mb;
  EngineType engine_type;
  bool is_directory;
  // The publisher's SHA-1 of the file (hex), checked before a download is put in place; empty when
  // none is published.
  std::string_view sha1 = {};
};

extern const std::array<ModelDefinition, 8> MODEL_CATALOG;

// The row whose id equals `id` exactly, or nullptr.
const ModelDefinition* find_model_definition(std::string_view id);
// The models directory joined with the row's local name (".tar.gz" dropped for directory rows).
std::filesystem::path model_local_path(const std::filesystem::path& models_dir, const ModelDefinition& def);
// Present when the local path is a directory (directory rows) or a regular file (file rows).
bool is_downloaded(const std::filesystem::path& models_dir, const ModelDefinition& def);
// Unknown ids are never downloaded.
bool is_model_downloaded(const std::filesystem::path& models_dir, std::string_view id);
// <data dir>/models.
std::filesystem::path models_dir_for(const std::filesystem::path& data_dir);

}  // namespace orevani
