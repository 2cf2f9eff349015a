#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/log_targets.h"
#include "core/version.h"

namespace orevani::openai {

inline constexpr const char* kBaseUrlEnv = "OREVANI_OPENAI_BASE_URL";
using orevani::kUserAgent;
inline constexpr const char* kLogTarget = log_target::kOpenAiClient;
// The vendor's secret-key prefix, masked in error bodies.
inline constexpr std::string_view kKeyPrefix = "sk-";

// The API host: cloud::addresses().openai (OREVANI_OPENAI_BASE_URL in tests).
std::string base_url();

// Lists the models with the key: true when the service accepts it (2xx), false for any other
// status; Network when no connection could be made or it timed out, Api for any other failure.
AppResult<bool> openai_check_key(std::string_view key);

// Uploads a WAV file for transcription; the transcript exactly as received (an empty one too).
// `prompt` and `instructions` are sent only when given and not empty.
AppResult<std::string> openai_transcribe(std::string_view key, std::string_view model, std::string_view language,
                                         std::string wav, const std::optional<std::string>& prompt,
                                         const std::optional<std::string>& instructions);

// The formatter prompt of the rules as system prompt, the wrapped text as user message; the
// answer trimmed (empty when the service gave no content).
AppResult<std::string> openai_format(std::string_view key, std::string_view model, std::span<const std::string> rules,
                                     std::string_view text);

// The translation prompt as system prompt, the wrapped text as user message; the answer trimmed.
// Failures other than the network's are Translation errors.
AppResult<std::string> openai_translate(std::string_view key, std::string_view model, std::string_view text,
                                        std::string_view source_name, std::string_view target_name,
                                        std::span<const std::string> instructions);

}  // namespace orevani::openai
