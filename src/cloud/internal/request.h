#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/version.h"
#include "cloud/cloud.h"
#include "support/http.h"

// What the OpenAI and Gemini clients share: the request limits, the transport-error classes and
// the error-body clean-up.
namespace orevani::cloud {

using orevani::kUserAgent;

// No limit on the whole request: a 6-minute recording must upload on a slow link. A connection
// that cannot be made, a transfer where nothing moves for the stall time (the service thinking
// included), or an answer still incomplete the reply time after the request went out (a server
// sending a few bytes now and then; kReplyTimeout unless the configuration says otherwise) ends as
// a time-out, so a dictation never waits forever.
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kStallTimeout{180};
// Replies are read whole; none of ours comes near this.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

http::Request request(std::string method, std::string url,
                      std::chrono::milliseconds reply_timeout = std::chrono::milliseconds(kReplyTimeout));

// "ネットワーク接続エラー: {}" for a connection failure or time-out; none otherwise.
std::optional<AppError> network_error(const http::Error& e);

// The body cut to at most 200 bytes on a character boundary ("...(truncated)" appended when cut),
// then every key with `key_prefix` masked as the prefix and "****". A body that is not UTF-8 text
// counts as empty. The literal key sent (when given) is masked wherever it appears, whatever its
// form.
std::string sanitize_error_body(std::string_view body, std::string_view key_prefix, std::string_view sent_key = {});

}  // namespace orevani::cloud
