#include "external/openai_client.h"

#include <chrono>

#include "external/http.h"

namespace orevani::openai {

std::string base_url() { return http::base_url(kBaseUrlEnv, kDefaultBaseUrl); }

AppResult<bool> openai_check_key(std::string_view key) {
  http::Request req;
  req.method = "GET";
  req.url = base_url() + "/v1/models";
  req.headers = {{"Authorization", "Bearer " + std::string(key)}, {"User-Agent", std::string(kUserAgent)}};
  // A key check is interactive: it must not wait on a stalled service.
  req.total_timeout = std::chrono::seconds(30);
  auto res = http::send(req);
  if (!res) {
    if (res.error().is_connect_or_timeout())
      return std::unexpected(AppError::network("ネットワーク接続エラー: " + res.error().message));
    return std::unexpected(AppError::api("API検証リクエストに失敗: " + res.error().message));
  }
  return res->ok();
}

}  // namespace orevani::openai
