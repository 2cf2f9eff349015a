#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/log_targets.h"
#include "core/version.h"

namespace orevani::gemini {

inline constexpr const char* kBaseUrlEnv = "OREVANI_GEMINI_BASE_URL";
using orevani::kUserAgent;
inline constexpr const char* kLogTarget = log_target::kGeminiClient;
// The API-key prefix, masked in error bodies.
inline constexpr std::string_view kKeyPrefix = "AIza";

// The API host: cloud::addresses().gemini (OREVANI_GEMINI_BASE_URL in tests).
std::string base_url();

// Lists the models with the key: true for 2xx, false for any other status, Network for every
// failure to get an answer.
AppResult<bool> gemini_check_key(std::string_view key);

// One generateContent exchange: the first candidate's first text part, trimmed (a blank text is
// an empty answer, not an error).
AppResult<std::string> gemini_generate_content(std::string_view key, std::string_view model,
                                               const std::string& system_instruction, const std::string& user_message,
                                               float temperature);

// Formatting with the formatter prompt of the rules; errors come back unchanged.
AppResult<std::string> gemini_format(std::string_view key, std::string_view model, std::span<const std::string> rules,
                                     std::string_view text);

// Translation; a network error comes back unchanged, every other one as a Translation error.
AppResult<std::string> gemini_translate(std::string_view key, std::string_view model, std::string_view text,
                                        std::string_view source_name, std::string_view target_name,
                                        std::span<const std::string> instructions);

}  // namespace orevani::gemini
