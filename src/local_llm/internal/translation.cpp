#include "local_llm/internal/translation.h"

#include <utility>

#include "core/logging.h"
#include "core/text.h"
#include "local_llm/internal/client.h"
#include "cloud/cloud.h"

namespace orevani::local_llm {

namespace {

constexpr std::string_view kRepeatWarning =
    "Important: Do not repeat the original text. Return only the translated result in the target language.";

bool has_cjk(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    i += decode_utf8(text, i, c);
    if (is_cjk(c)) return true;
  }
  return false;
}

bool is_sentence_end(char32_t c) {
  return c == '\n' || c == '!' || c == '.' || c == '?' || c == 0x3002 || c == 0xFF1F || c == 0xFF01;
}

AppResult<std::string> translate_dedicated(std::string_view base_url, std::string_view text,
                                           std::string_view source_name, std::string_view target_name,
                                           std::string_view model, Clock& clock) {
  const std::string source_code = language_code(source_name).value_or("auto");
  const auto target_code = language_code(target_name);
  if (!target_code)
    return std::unexpected(AppError::translation("translategemmaが未対応の言語です: " + std::string(target_name)));
  log::info(kLogTarget, "translategemma翻訳開始 (model={}, {} → {})", model, source_code, *target_code);

  const std::string prompt = fmt::format(
      "You are a professional {} ({}) to {} ({}) translator. Accurately convey the meaning while adhering to {} "
      "grammar and cultural sensitivities.\n\n\n{}",
      source_name, source_code, target_name, *target_code, target_name, text);
  Json options = Json::object();
  options["num_ctx"] = 4096;
  options["num_predict"] = 1024;
  options["temperature"] = 0.1;
  auto answer =
      ollama_chat(base_url, chat_body(model, Json::array({chat_message("user", prompt)}), std::move(options)), clock);
  if (!answer) return std::unexpected(answer.error());

  std::string output = clean_llm_output(*answer);
  if (output.empty()) return std::unexpected(AppError::translation("translategemmaから空のレスポンスが返されました"));
  if (normalize_for_comparison(text) == normalize_for_comparison(output))
    return std::unexpected(AppError::translation("translategemmaが原文をそのまま返しました"));
  log::info(kLogTarget, "オフライン翻訳完了: {} 文字 → {} 文字", char_count(text), char_count(output));
  return output;
}

AppResult<std::string> translate_generic(std::string_view base_url, std::string_view text, std::string_view source_name,
                                         std::string_view target_name, std::string_view model,
                                         std::span<const std::string> prompts, Clock& clock) {
  const std::string generic = fmt::format(
      "You are a professional translator. Translate the user text from {} into {}. Preserve meaning, tone, and "
      "formatting. Respond with translated text only.",
      source_name, target_name);
  std::string constraints = prompt::strict_translation_constraints();
  while (constraints.starts_with('\n')) constraints.erase(0, 1);

  std::string kept;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Json messages = Json::array({chat_message("system", generic)});
    for (const auto& p : prompts) messages.push_back(chat_message("system", p));
    if (attempt == 2) messages.push_back(chat_message("system", kRepeatWarning));
    messages.push_back(chat_message("system", constraints));
    messages.push_back(chat_message("user", prompt::wrap_input(text)));

    auto answer = ollama_chat(base_url, chat_body(model, std::move(messages), ollama_options(model)), clock);
    if (!answer) return std::unexpected(answer.error());
    std::string output = clean_llm_output(*answer);
    if (target_name == "English" && cjk_share(output) > 0.3) output = extract_english_sentences(output);
    kept = output;
    if (output.empty()) continue;
    if (is_untranslated(text, output, source_name, target_name)) {
      log::warn(kLogTarget, "オフライン翻訳: 未翻訳と判定、リトライします (attempt {})", attempt);
      continue;
    }
    log::info(kLogTarget, "オフライン翻訳完了: {} 文字 → {} 文字", char_count(text), char_count(output));
    return output;
  }
  if (kept.empty()) return std::unexpected(AppError::translation("Ollamaから空のレスポンスが返されました"));
  log::warn(kLogTarget, "オフライン翻訳: 未翻訳判定だがフォールバックとして使用");
  return kept;
}

}  // namespace

std::optional<std::string> language_code(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"Japanese", "ja"}, {"English", "en"}, {"Chinese", "zh"}, {"Korean", "ko"},     {"French", "fr"},
      {"German", "de"},   {"Spanish", "es"}, {"Italian", "it"}, {"Portuguese", "pt"}};
  for (const auto& [n, code] : kCodes)
    if (n == name) return std::string(code);
  return std::nullopt;
}

std::string normalize_for_comparison(std::string_view text) {
  std::string joined;
  std::size_t word_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t len = decode_utf8(text, i, c);
    if (is_white_space(c)) flush(i);
    else if (word_start == std::string_view::npos) word_start = i;
    i += len;
  }
  flush(text.size());
  return to_lower(joined);
}

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

double cjk_share(std::string_view text) {
  std::size_t cjk = 0, visible = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    i += decode_utf8(text, i, c);
    if (is_white_space(c)) continue;
    ++visible;
    if (is_cjk(c)) ++cjk;
  }
  return visible ? static_cast<double>(cjk) / static_cast<double>(visible) : 0.0;
}

std::string extract_english_sentences(std::string_view output) {
  std::string joined;
  auto keep = [&](std::string_view piece) {
    piece = trim(piece);
    if (piece.empty() || has_cjk(piece)) return;
    bool letter = false;
    for (char ch : piece) letter = letter || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    if (!letter) return;
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < output.size();) {
    char32_t c;
    i += decode_utf8(output, i, c);
    if (is_sentence_end(c)) {
      keep(output.substr(start, i - start));
      start = i;
    }
  }
  keep(output.substr(start));
  return joined.empty() ? std::string(output) : joined;
}

bool is_untranslated(std::string_view text, std::string_view output, std::string_view source_name,
                     std::string_view target_name) {
  const std::string a = normalize_for_comparison(text);
  const std::string b = normalize_for_comparison(output);
  if (a.empty() || b.empty()) return false;
  if (a == b && source_name != target_name) return true;
  return target_name == "English" && has_cjk(text) && cjk_share(output) > 0.5;
}

AppResult<std::string> translate_offline(std::string_view base_url, std::string_view text, std::string_view source_name,
                                         std::string_view target_name, std::string_view model,
                                         std::span<const std::string> prompts, Clock& clock) {
  if (model.starts_with("translategemma"))
    return translate_dedicated(base_url, text, source_name, target_name, model, clock);
  return translate_generic(base_url, text, source_name, target_name, model, prompts, clock);
}

}  // namespace orevani::local_llm
