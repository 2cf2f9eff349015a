#include "local_llm/internal/client.h"

#include <vector>

#include "core/logging.h"
#include "support/http.h"
#include "cloud/cloud.h"

namespace orevani::local_llm {

namespace {

http::Request probe(std::string_view base_url, std::string_view path) {
  http::Request req;
  req.method = "GET";
  req.url = std::string(base_url) + std::string(path);
  req.connect_timeout = kProbeLimit;
  req.total_timeout = kProbeLimit;
  req.low_speed_time = std::chrono::seconds(0);
  req.max_body_bytes = kMaxProbeReplyBytes;
  return req;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Cuts every `open` … `close` block; an unclosed one ends the step (keeping the text or its head).
std::string remove_blocks(std::string text, std::string_view open, std::string_view close, bool keep_head_if_open) {
  for (;;) {
    const auto start = text.find(open);
    if (start == std::string::npos) return text;
    const auto end = text.find(close, start);
    if (end == std::string::npos) return keep_head_if_open ? std::string(trim(std::string_view(text).substr(0, start))) : text;
    text = std::string(trim(text.substr(0, start) + text.substr(end + close.size())));
  }
}

std::string strip_prefix(std::string text, std::string_view prefix) {
  if (std::string_view(text).starts_with(prefix)) return std::string(trim(std::string_view(text).substr(prefix.size())));
  return text;
}

}  // namespace

bool tags_reachable(std::string_view base_url) {
  auto res = http::send(probe(base_url, "/api/tags"));
  return res && res->ok();
}

std::optional<std::string> get_server_version(std::string_view base_url) {
  auto res = http::send(probe(base_url, "/api/version"));
  if (!res || !res->ok()) return std::nullopt;
  Json j = Json::parse(res->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("version");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

AppResult<bool> is_model_available(std::string_view base_url, std::string_view name) {
  http::Request req = probe(base_url, "/api/tags");
  req.connect_timeout = std::chrono::seconds(5);
  req.total_timeout = std::chrono::seconds(5);
  auto res = http::send(req);
  if (!res) return std::unexpected(AppError::ollama_server(res.error().message));
  Json j;
  try {
    j = Json::parse(res->body);
  } catch (const std::exception& e) {
    return std::unexpected(AppError::ollama_server(e.what()));
  }
  if (!j.is_object() || !j.contains("models") || !j["models"].is_array()) return false;
  for (const auto& m : j["models"]) {
    const std::string listed = m.is_object() && m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : "";
    if (listed == name || std::string_view(listed).substr(0, listed.find(':')) == name) return true;
  }
  return false;
}

Json ollama_options(std::string_view model) {
  Json o = Json::object();
  if (model.starts_with("gemma4")) {
    o["num_ctx"] = 8192;
    o["num_predict"] = 1024;
    o["temperature"] = 0.1;
    o["top_p"] = 0.95;
    o["top_k"] = 64;
  } else {
    o["num_ctx"] = 4096;
    o["num_predict"] = 1024;
    o["temperature"] = 0.1;
  }
  return o;
}

Json chat_message(std::string_view role, std::string_view content) {
  return Json{{"role", std::string(role)}, {"content", std::string(content)}};
}

Json chat_body(std::string_view model, Json messages, Json options) {
  Json body = Json::object();
  body["model"] = std::string(model);
  body["messages"] = std::move(messages);
  body["stream"] = false;
  body["think"] = false;
  body["keep_alive"] = "30m";
  body["options"] = std::move(options);
  return body;
}

std::expected<std::string, std::string> parse_chat_reply(std::string_view body) {
  auto j = parse_json_unique_members(body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(std::string("invalid type: expected a JSON object"));
  auto message = j->find("message");
  if (message == j->end() || message->is_null()) return std::string();
  if (!message->is_object()) return std::unexpected(std::string("invalid type for `message`: expected an object"));
  auto content = message->find("content");
  if (content == message->end() || content->is_null()) return std::string();
  if (!content->is_string()) return std::unexpected(std::string("invalid type for `content`: expected a string"));
  return content->get<std::string>();
}

Clock::Duration retry_jitter(std::chrono::nanoseconds since_epoch) {
  if (since_epoch.count() < 0) return Clock::Duration(0);
  const auto sub_second = since_epoch.count() % 1'000'000'000;
  return Clock::Duration(sub_second % 501);
}

Clock::Duration retry_jitter() { return retry_jitter(std::chrono::system_clock::now().time_since_epoch()); }

AppResult<std::string> ollama_chat(std::string_view base_url, const Json& body, Clock& clock,
                                   std::chrono::milliseconds limit) {
  http::Request req = http::json_request("POST", std::string(base_url) + "/api/chat", body);
  req.connect_timeout = limit;
  req.total_timeout = limit;
  // Without streaming nothing arrives until the model is done: only the total limit applies.
  req.low_speed_time = std::chrono::seconds(0);
  req.max_body_bytes = kMaxChatReplyBytes;

  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kChatAttempts;
    auto res = http::send(req);
    long status = res ? res->status : res.error().status;
    if (!res && status == 0) {
      if (res.error().kind == http::ErrorKind::Timeout) return std::unexpected(AppError::ollama_translation_timeout());
      if (last) return std::unexpected(AppError::ollama_server("Ollama接続エラー: " + res.error().message));
      log::warn(kLogTarget, "Ollama一時的なネットワークエラー; リトライ ({}/{}): {}", attempt, kChatAttempts,
                res.error().message);
    } else if (status >= 500 && status <= 599 && !last) {
      log::warn(kLogTarget, "Ollama一時的なHTTP {}; リトライ ({}/{})", http::status_text(status), attempt, kChatAttempts);
    } else if (status >= 200 && status <= 299) {
      if (!res) return std::unexpected(AppError::translation("レスポンスのパースに失敗: " + res.error().message));
      auto answer = parse_chat_reply(res->body);
      if (!answer) return std::unexpected(AppError::translation("レスポンスのパースに失敗: " + answer.error()));
      return std::move(*answer);
    } else {
      const std::string text = res ? echo_value(make_valid_utf8(res->body)) : std::string();
      return std::unexpected(
          AppError::translation(fmt::format("Ollama Chat API エラー (HTTP {}): {}", http::status_text(status), text)));
    }
    clock.sleep_for(std::chrono::seconds(1 << (attempt - 1)) + retry_jitter());
  }
}

AppResult<std::string> ollama_format(std::string_view base_url, std::string_view text,
                                     std::span<const std::string> rules, std::string_view model, Clock& clock) {
  if (rules.empty() || trim(text).empty()) return std::string(text);
  const bool small = prompt::is_small_model(model);
  const std::string system =
      small ? prompt::build_concise_formatter_prompt(rules) : prompt::build_formatter_prompt(rules);
  Json messages = Json::array({chat_message("system", system), chat_message("user", prompt::wrap_input(text))});
  const Json body = chat_body(model, std::move(messages), ollama_options(model));
  log::info(kLogTarget, "Ollama 整形呼出: model={}, rules={}, input_len={}, variant={}", model, rules.size(),
            text.size(), small ? "concise" : "default");
  log::debug(kLogTarget, "system_prompt 先頭: {}", take_chars(one_line(system), 500));

  auto answer = ollama_chat(base_url, body, clock);
  if (!answer) return std::unexpected(answer.error());
  log::debug(kLogTarget, "Ollama raw 応答 (len={}): {}", answer->size(), one_line(take_chars(*answer, 200)));
  std::string formatted = clean_llm_output(*answer);
  if (formatted.empty())
    return std::unexpected(AppError::translation(fmt::format(
        "Ollama returned empty response after tag cleanup (raw_len={}, model={})", answer->size(), model)));
  log::info(kLogTarget, "Ollama 整形応答: raw={}, cleaned={}", answer->size(), formatted.size());
  return formatted;
}

std::string clean_llm_output(std::string_view input) {
  std::string text(trim(input));
  text = remove_blocks(std::move(text), "<|think|>", "</|think|>", false);
  text = remove_blocks(std::move(text), "<|channel>thought", "<channel|>", true);

  if (text.size() > 2 && text.starts_with("```") && text.ends_with("```")) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    for (;;) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    if (lines.size() > 2) {
      std::string inner;
      for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (i > 1) inner += '\n';
        inner += lines[i];
      }
      text = std::string(trim(inner));
    }
  }

  text = strip_prefix(std::move(text), "Translation:");
  text = strip_prefix(std::move(text), "Translated text:");
  text = strip_prefix(std::move(text), "翻訳:");
  return text;
}

}  // namespace orevani::local_llm
