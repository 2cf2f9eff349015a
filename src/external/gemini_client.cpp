#include "external/gemini_client.h"

#include <chrono>

#include "external/http.h"

namespace orevani::gemini {

std::string base_url() { return http::base_url(kBaseUrlEnv, kDefaultBaseUrl); }

AppResult<bool> gemini_check_key(std::string_view key) {
  http::Request req;
  req.method = "GET";
  req.url = base_url() + "/v1beta/models";
  req.headers = {{"x-goog-api-key", std::string(key)}, {"User-Agent", std::string(kUserAgent)}};
  // A key check is interactive: it must not wait on a stalled service.
  req.total_timeout = std::chrono::seconds(30);
  auto res = http::send(req);
  if (!res) return std::unexpected(AppError::network("ネットワーク接続エラー: " + res.error().message));
  return res->ok();
}

}  // namespace orevani::gemini
