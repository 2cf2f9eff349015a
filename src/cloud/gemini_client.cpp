#include "cloud/cloud.h"

#include <chrono>

#include "core/logging.h"
#include "core/text.h"
#include "cloud/internal/request.h"
#include "support/http.h"

namespace orevani::gemini {

namespace {

constexpr float kTemperature = 0.3f;
constexpr std::string_view kNoText = "Gemini APIのレスポンスにテキストが含まれていません";

// Absent and null are the same for every member of the reply.
const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Checks the reply's shape (every candidate and part, as a typed reader would) and answers the
// first candidate's first part's text, or none when any step of that path is missing.
TextResult<std::optional<std::string>> read_first_text(std::string_view body) {
  auto doc = parse_json_unique_members(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("invalid type: expected struct GenerateContentResponse");
  const Json* candidates = member(*doc, "candidates");
  if (candidates && !candidates->is_array()) return std::unexpected("invalid type for `candidates`: expected a sequence");
  std::optional<std::string> first_text;
  bool first_candidate = true;
  for (const auto& candidate : candidates ? *candidates : Json::array()) {
    if (!candidate.is_object()) return std::unexpected("invalid type: expected struct Candidate");
    const Json* content = member(candidate, "content");
    if (content && !content->is_object()) return std::unexpected("invalid type: expected struct ContentPart");
    const Json* parts = content ? member(*content, "parts") : nullptr;
    if (parts && !parts->is_array()) return std::unexpected("invalid type for `parts`: expected a sequence");
    bool first_part = true;
    for (const auto& part : parts ? *parts : Json::array()) {
      if (!part.is_object()) return std::unexpected("invalid type: expected struct Part");
      const Json* text = member(part, "text");
      if (text && !text->is_string()) return std::unexpected("invalid type for `text`: expected a string");
      if (first_candidate && first_part && text) first_text = text->get<std::string>();
      first_part = false;
    }
    first_candidate = false;
  }
  return first_text;
}

}  // namespace

AppResult<bool> gemini_check_key(const cloud::Config& config, std::string_view key) {
  http::Request req;
  req.method = "GET";
  req.url = config.gemini + "/v1beta/models";
  req.headers = {{"x-goog-api-key", std::string(key)}, {"User-Agent", std::string(kUserAgent)}};
  // A key check is interactive: it must not wait on a stalled service.
  req.total_timeout = std::chrono::seconds(30);
  auto res = http::send(req);
  if (!res) return std::unexpected(AppError::network("ネットワーク接続エラー: " + res.error().message));
  return res->ok();
}

AppResult<std::string> gemini_generate_content(const cloud::Config& config, std::string_view key,
                                               std::string_view model, const std::string& system_instruction,
                                               const std::string& user_message, float temperature) {
  // Members in ascending byte order at every level; the temperature widened from single precision.
  Json contents = Json::array();
  contents.push_back(Json{{"parts", Json::array({Json{{"text", user_message}}})}, {"role", "user"}});
  const Json body{
      {"contents", std::move(contents)},
      {"generationConfig", Json{{"temperature", static_cast<double>(temperature)}}},
      {"system_instruction", Json{{"parts", Json::array({Json{{"text", system_instruction}}})}}},
  };

  // The model name is one path segment whatever it holds, so a stored name cannot steer the
  // request (and the key with it) anywhere else.
  http::Request req =
      cloud::request("POST", config.gemini + "/v1beta/models/" + http::encode_path_segment(model) + ":generateContent",
                     config.reply_timeout);
  req.headers = {{"x-goog-api-key", std::string(key)},
                 {"User-Agent", std::string(kUserAgent)},
                 {"Content-Type", "application/json"}};
  req.body = json_text(body);
  auto res = http::send(req);
  if (!res) {
    if (auto net = cloud::network_error(res.error())) return std::unexpected(*net);
    if (res.error().kind == http::ErrorKind::TooLarge)
      return std::unexpected(AppError::api("レスポンスのパースに失敗: " + res.error().message));
    return std::unexpected(AppError::api("Gemini APIリクエスト送信エラー: " + res.error().message));
  }
  if (!res->ok())
    return std::unexpected(AppError::api("Gemini API エラー (HTTP " + http::status_text(res->status) + "): " +
                                         cloud::sanitize_error_body(res->body, kKeyPrefix, key)));
  auto text = read_first_text(res->body);
  if (!text) return std::unexpected(AppError::api("レスポンスのパースに失敗: " + text.error()));
  if (!*text) return std::unexpected(AppError::api(std::string(kNoText)));
  return std::string(trim(**text));
}

AppResult<std::string> gemini_format(const cloud::Config& config, std::string_view key, std::string_view model,
                                     std::span<const std::string> rules, std::string_view text) {
  log::info(kLogTarget, "Geminiフォーマット API を呼び出します (model={}, ルール数={})", model, rules.size());
  auto answer = gemini_generate_content(config, key, model, prompt::build_formatter_prompt(rules),
                                        prompt::wrap_input(text), kTemperature);
  if (answer) log::info(kLogTarget, "Geminiフォーマット完了: {} 文字 → {} 文字", char_count(text), char_count(*answer));
  return answer;
}

AppResult<std::string> gemini_translate(const cloud::Config& config, std::string_view key, std::string_view model,
                                        std::string_view text, std::string_view source_name,
                                        std::string_view target_name, std::span<const std::string> instructions) {
  log::info(kLogTarget, "Gemini API を呼び出します (model={}, {} → {})", model, source_name, target_name);
  auto answer = gemini_generate_content(config, key, model,
                                        prompt::build_translation_prompt(source_name, target_name, instructions),
                                        prompt::wrap_input(text), kTemperature);
  if (!answer) {
    if (answer.error().kind() == AppError::Kind::Network) return answer;
    return std::unexpected(AppError::translation("Gemini翻訳エラー: " + answer.error().message()));
  }
  log::info(kLogTarget, "Gemini翻訳完了: {} 文字 → {} 文字", char_count(text), char_count(*answer));
  return answer;
}

}  // namespace orevani::gemini
