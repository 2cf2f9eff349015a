#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/text.h"

namespace orevani::shortcut {

// Why the key tap did not start.
struct TapStartError {
  enum class Kind { PermissionDenied, ApiFailure, InitTimeout } kind = Kind::ApiFailure;
  std::string detail;  // ApiFailure only

  static TapStartError permission_denied() { return {Kind::PermissionDenied, {}}; }
  static TapStartError api_failure(std::string text) { return {Kind::ApiFailure, std::move(text)}; }
  static TapStartError init_timeout() { return {Kind::InitTimeout, {}}; }
  std::string message() const;
};

enum class FallbackReason { PermissionDenied, ApiFailure, Other };

FallbackReason fallback_reason_of(const TapStartError& e);
// "permission_denied", "api_failure", "other".
std::string_view fallback_reason_text(FallbackReason r);

// Which hotkey implementation runs; fixed at start.
struct ShortcutStatus {
  std::string implementation;  // "cgevent_tap" or "tauri_global"
  bool ptt_supported = false;
  std::optional<FallbackReason> fallback_reason;
  bool operator==(const ShortcutStatus&) const = default;
};

inline constexpr const char* kImplementationTap = "cgevent_tap";
inline constexpr const char* kImplementationFallback = "tauri_global";

Json to_json(const ShortcutStatus& s);

}  // namespace orevani::shortcut
