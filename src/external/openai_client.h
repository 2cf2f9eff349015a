#pragma once

#include <string>
#include <string_view>

#include "core/app_error.h"

namespace orevani::openai {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com";
inline constexpr const char* kBaseUrlEnv = "OREVANI_OPENAI_BASE_URL";
inline constexpr std::string_view kUserAgent = "Orevani/1.0.0";

// The API host, overridable by OREVANI_OPENAI_BASE_URL for tests.
std::string base_url();

// Lists the models with the key: true when the service accepts it (2xx), false for any other
// status; Network when no connection could be made or it timed out, Api for any other failure.
AppResult<bool> openai_check_key(std::string_view key);

}  // namespace orevani::openai
