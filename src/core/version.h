#pragma once

#include <string_view>

namespace orevani {

// The application's version (the built-in manifest's) and the User-Agent every outside request
// sends with it.
inline constexpr std::string_view kVersion = OREVANI_VERSION;
inline constexpr std::string_view kUserAgent = "Orevani/" OREVANI_VERSION;

}  // namespace orevani
