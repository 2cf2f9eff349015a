#include "shortcut/shortcut_status.h"

namespace orevani::shortcut {

std::string TapStartError::message() const {
  switch (kind) {
    case Kind::PermissionDenied: return "アクセシビリティ権限が未付与";
    case Kind::ApiFailure: return "CGEventTap API 失敗: " + detail;
    case Kind::InitTimeout: return "CGEventTap 初期化タイムアウト";
  }
  return {};
}

FallbackReason fallback_reason_of(const TapStartError& e) {
  switch (e.kind) {
    case TapStartError::Kind::PermissionDenied: return FallbackReason::PermissionDenied;
    case TapStartError::Kind::ApiFailure: return FallbackReason::ApiFailure;
    case TapStartError::Kind::InitTimeout: return FallbackReason::Other;
  }
  return FallbackReason::Other;
}

std::string_view fallback_reason_text(FallbackReason r) {
  switch (r) {
    case FallbackReason::PermissionDenied: return "permission_denied";
    case FallbackReason::ApiFailure: return "api_failure";
    case FallbackReason::Other: return "other";
  }
  return "other";
}

Json to_json(const ShortcutStatus& s) {
  Json j = Json::object();
  j["implementation"] = s.implementation;
  j["ptt_supported"] = s.ptt_supported;
  j["fallback_reason"] = s.fallback_reason ? Json(std::string(fallback_reason_text(*s.fallback_reason))) : Json();
  return j;
}

}  // namespace orevani::shortcut
