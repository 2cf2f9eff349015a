#include "cloud/cloud.h"

#include <chrono>

#include "core/logging.h"
#include "core/text.h"
#include "cloud/internal/request.h"
#include "support/http.h"

namespace orevani::openai {

namespace {

std::string error_body(const http::Response& res, std::string_view key) {
  return cloud::sanitize_error_body(res.body, kKeyPrefix, key);
}

std::vector<http::Header> auth_headers(std::string_view key) {
  return {{"Authorization", "Bearer " + std::string(key)}, {"User-Agent", std::string(kUserAgent)}};
}

// The content of the first choice's message; empty without choices or content.
TextResult<std::string> read_chat_response(std::string_view body) {
  auto doc = parse_json_unique_members(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("invalid type: expected struct ChatResponse");
  const auto choices = doc->find("choices");
  if (choices == doc->end()) return std::unexpected("missing field `choices`");
  if (!choices->is_array()) return std::unexpected("invalid type for `choices`: expected a sequence");
  std::string content;
  bool first = true;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return std::unexpected("invalid type: expected struct ChatChoice");
    const auto message = choice.find("message");
    if (message == choice.end()) return std::unexpected("missing field `message`");
    if (!message->is_object()) return std::unexpected("invalid type: expected struct ChatMessage");
    const auto c = message->find("content");
    if (c != message->end() && !c->is_null() && !c->is_string())
      return std::unexpected("invalid type for `content`: expected a string");
    if (first && c != message->end() && c->is_string()) content = c->get<std::string>();
    first = false;
  }
  return content;
}

struct ChatUse {
  AppError (*variant)(std::string);
  std::string_view send_error;
};

AppResult<std::string> chat_completion(const cloud::Config& config, const ChatUse& use, std::string_view key,
                                       std::string_view model, const std::string& system_prompt,
                                       const std::string& user_message) {
  Json messages = Json::array();
  messages.push_back(Json{{"content", system_prompt}, {"role", "system"}});
  messages.push_back(Json{{"content", user_message}, {"role", "user"}});
  const Json body{{"messages", std::move(messages)}, {"model", std::string(model)}, {"temperature", 0.3}};

  http::Request req = cloud::request("POST", config.openai + "/v1/chat/completions", config.reply_timeout);
  req.headers = auth_headers(key);
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json_text(body);
  auto res = http::send(req);
  if (!res) {
    if (auto net = cloud::network_error(res.error())) return std::unexpected(*net);
    if (res.error().kind == http::ErrorKind::TooLarge)
      return std::unexpected(use.variant("レスポンスのパースに失敗: " + res.error().message));
    return std::unexpected(use.variant(std::string(use.send_error) + res.error().message));
  }
  if (!res->ok())
    return std::unexpected(use.variant("Chat API エラー (HTTP " + http::status_text(res->status) +
                                       "): " + error_body(*res, key)));
  auto content = read_chat_response(res->body);
  if (!content) return std::unexpected(use.variant("レスポンスのパースに失敗: " + content.error()));
  return std::string(trim(*content));
}

}  // namespace

AppResult<bool> openai_check_key(const cloud::Config& config, std::string_view key) {
  http::Request req;
  req.method = "GET";
  req.url = config.openai + "/v1/models";
  req.headers = auth_headers(key);
  // A key check is interactive: it must not wait on a stalled service.
  req.total_timeout = std::chrono::seconds(30);
  auto res = http::send(req);
  if (!res) {
    if (auto net = cloud::network_error(res.error())) return std::unexpected(*net);
    return std::unexpected(AppError::api("API検証リクエストに失敗: " + res.error().message));
  }
  return res->ok();
}

AppResult<std::string> openai_transcribe(const cloud::Config& config, std::string_view key, std::string_view model,
                                         std::string_view language, std::string wav,
                                         const std::optional<std::string>& prompt,
                                         const std::optional<std::string>& instructions) {
  http::Request req = cloud::request("POST", config.openai + "/v1/audio/transcriptions", config.reply_timeout);
  req.headers = auth_headers(key);
  req.multipart.push_back({"file", std::move(wav), "audio.wav", "audio/wav"});
  req.multipart.push_back({"model", std::string(model), std::nullopt, std::nullopt});
  req.multipart.push_back({"language", std::string(language), std::nullopt, std::nullopt});
  req.multipart.push_back({"response_format", "json", std::nullopt, std::nullopt});
  if (prompt && !prompt->empty()) req.multipart.push_back({"prompt", *prompt, std::nullopt, std::nullopt});
  if (instructions && !instructions->empty())
    req.multipart.push_back({"instructions", *instructions, std::nullopt, std::nullopt});

  auto presence = [](const std::optional<std::string>& v) { return !v ? "none" : v->empty() ? "empty" : "set"; };
  log::info(kLogTarget, "Whisper API を呼び出します (model={}, language={}, prompt={}, instructions={})", model,
            language, presence(prompt), presence(instructions));

  auto res = http::send(req);
  if (!res) {
    if (auto net = cloud::network_error(res.error())) return std::unexpected(*net);
    if (res.error().kind == http::ErrorKind::TooLarge)
      return std::unexpected(AppError::api("レスポンスのパースに失敗: " + res.error().message));
    return std::unexpected(AppError::api("APIリクエスト送信エラー: " + res.error().message));
  }
  if (!res->ok())
    return std::unexpected(AppError::api("Whisper API エラー (HTTP " + http::status_text(res->status) +
                                         "): " + error_body(*res, key)));
  auto doc = parse_json_unique_members(res->body);
  std::string failure;
  if (!doc) failure = doc.error();
  else if (!doc->is_object()) failure = "invalid type: expected struct WhisperResponse";
  else if (!doc->contains("text")) failure = "missing field `text`";
  else if (!(*doc)["text"].is_string()) failure = "invalid type for `text`: expected a string";
  if (!failure.empty()) return std::unexpected(AppError::api("レスポンスのパースに失敗: " + failure));

  std::string text = (*doc)["text"].get<std::string>();
  log::info(kLogTarget, "文字起こし完了: {} 文字", char_count(text));
  return text;
}

AppResult<std::string> openai_format(const cloud::Config& config, std::string_view key, std::string_view model,
                                     std::span<const std::string> rules, std::string_view text) {
  log::info(kLogTarget, "フォーマットAPI を呼び出します (model={}, ルール数={})", model, rules.size());
  auto answer = chat_completion(config, {&AppError::api, "フォーマットリクエスト送信エラー: "}, key, model,
                                prompt::build_formatter_prompt(rules), prompt::wrap_input(text));
  if (answer) log::info(kLogTarget, "フォーマット完了: {} 文字 → {} 文字", char_count(text), char_count(*answer));
  return answer;
}

AppResult<std::string> openai_translate(const cloud::Config& config, std::string_view key, std::string_view model,
                                        std::string_view text, std::string_view source_name,
                                        std::string_view target_name, std::span<const std::string> instructions) {
  log::info(kLogTarget, "Chat API を呼び出します (model={}, {} → {})", model, source_name, target_name);
  auto answer = chat_completion(config, {&AppError::translation, "翻訳リクエスト送信エラー: "}, key, model,
                                prompt::build_translation_prompt(source_name, target_name, instructions),
                                prompt::wrap_input(text));
  if (answer) log::info(kLogTarget, "翻訳完了: {} 文字 → {} 文字", char_count(text), char_count(*answer));
  return answer;
}

}  // namespace orevani::openai
