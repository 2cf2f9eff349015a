#include "cloud/internal/request.h"

#include "core/text.h"

namespace orevani::cloud {

namespace {

constexpr std::size_t kErrorBodyBytes = 200;
constexpr std::string_view kMask = "****";
// A literal key shorter than this is not a secret worth shredding the body for.
constexpr std::size_t kMinMaskedKey = 8;

bool ends_key(char32_t c) { return is_white_space(c) || c == '"' || c == '\'' || c == ','; }

std::string mask_literal(std::string_view body, std::string_view key, std::string_view prefix) {
  std::string out;
  std::size_t from = 0;
  for (auto at = body.find(key); at != std::string_view::npos; at = body.find(key, from)) {
    out.append(body.substr(from, at - from));
    // Keeps the vendor's prefix visible the way the prefix scan below writes it.
    if (key.starts_with(prefix) && !prefix.empty()) out += prefix;
    out += kMask;
    from = at + key.size();
  }
  out.append(body.substr(from));
  return out;
}

}  // namespace

http::Request request(std::string method, std::string url, std::chrono::milliseconds reply_timeout) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = kConnectTimeout;
  r.total_timeout = std::chrono::milliseconds(0);
  r.low_speed_time = kStallTimeout;
  r.low_speed_bytes = 1;
  r.reply_timeout = reply_timeout;
  r.max_body_bytes = kMaxReplyBytes;
  return r;
}

std::optional<AppError> network_error(const http::Error& e) {
  if (!e.is_connect_or_timeout()) return std::nullopt;
  return AppError::network("ネットワーク接続エラー: " + e.message);
}

std::string sanitize_error_body(std::string_view raw, std::string_view key_prefix, std::string_view sent_key) {
  if (!is_valid_utf8(raw)) raw = {};
  std::string masked;
  if (sent_key.size() >= kMinMaskedKey && raw.find(sent_key) != std::string_view::npos) {
    masked = mask_literal(raw, sent_key, key_prefix);
    raw = masked;
  }

  std::string kept;
  if (raw.size() <= kErrorBodyBytes) {
    kept = raw;
  } else {
    std::size_t cut = kErrorBodyBytes;
    while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
    kept = std::string(raw.substr(0, cut)) + "...(truncated)";
  }
  if (key_prefix.empty()) return kept;

  std::string out;
  std::size_t from = 0;
  for (auto at = kept.find(key_prefix); at != std::string::npos; at = kept.find(key_prefix, from)) {
    out.append(kept, from, at - from);
    out += key_prefix;
    out += kMask;
    std::size_t i = at + key_prefix.size();
    while (i < kept.size()) {
      char32_t c;
      const std::size_t len = decode_utf8(kept, i, c);
      if (ends_key(c)) break;
      i += len;
    }
    from = i;
  }
  out.append(kept, from, std::string::npos);
  return out;
}

}  // namespace orevani::cloud
