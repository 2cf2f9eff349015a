#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orevani {

// One history column per field.
struct PipelineResult {
  std::string original_text;
  std::optional<std::string> translated_text;
  std::string output_text;
  std::string transcription_language;
  std::optional<std::string> output_language;
  std::string transcription_mode;
  std::string transcription_model;
  std::uint64_t duration_ms = 0;
};

struct PipelineFailure {
  std::string message;
  // What the run had when it failed after transcribing (a failed translation), kept as history.
  std::optional<PipelineResult> transcript;
};

}  // namespace orevani
