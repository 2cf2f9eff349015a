#pragma once

#include <string>
#include <string_view>

#include "core/app_error.h"

namespace orevani::gemini {

inline constexpr std::string_view kDefaultBaseUrl = "https://generativelanguage.googleapis.com";
inline constexpr const char* kBaseUrlEnv = "OREVANI_GEMINI_BASE_URL";
inline constexpr std::string_view kUserAgent = "Orevani/1.0.0";

// The API host, overridable by OREVANI_GEMINI_BASE_URL for tests.
std::string base_url();

// Lists the models with the key: true for 2xx, false for any other status, Network for every
// failure to get an answer.
AppResult<bool> gemini_check_key(std::string_view key);

}  // namespace orevani::gemini
