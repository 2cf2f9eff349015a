#include "local_llm/local_llm.h"

#include <charconv>

#include "core/logging.h"
#include "core/text.h"
#include "local_llm/internal/translation.h"
#include "local_llm/internal/client.h"
#include "cloud/cloud.h"

namespace orevani {

namespace {

std::optional<std::uint64_t> read_unsigned(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

bool formatter_sees_old_server(std::string_view version) {
  const auto dot = version.find('.');
  if (dot == std::string_view::npos) return true;
  std::string_view rest = version.substr(dot + 1);
  const auto major = read_unsigned(version.substr(0, dot));
  const auto minor = read_unsigned(rest.substr(0, rest.find('.')));
  return (!major || *major == 0) && (!minor || *minor < 19);
}

std::string format_offline(std::string_view base_url, const OfflineFormatRequest& r, Clock& clock) {
  if (r.rules.empty()) {
    log::warn(kContextFormatterLog,
              "[format-offline-skipped] ルール・カテゴリ指示・辞書エントリがすべて空のため、LLM 整形を行わず原文を返します "
              "(category={}, global={}, dict={})",
              debug_optional(r.category_id), r.global_rules, r.dictionary_entries);
    return r.text;
  }
  prompt::warn_answer_requests(r.rules);
  if (!local_llm::tags_reachable(base_url)) {
    log::error(kContextFormatterLog, "Ollamaサーバー未起動のため整形できません。原文を返します。");
    return r.text;
  }
  const auto version = local_llm::get_server_version(base_url);
  const auto available = local_llm::is_model_available(base_url, r.model);
  const bool model_available = available && *available;
  log::info(kContextFormatterLog, "[format-offline-diag] server_version={}, model_available({})={}",
            debug_optional(version), r.model, model_available);
  if (!model_available) {
    log::error(kContextFormatterLog,
               "モデル '{}' が Ollama に未インストールです。`ollama pull {}` で取得してください。原文を返します。", r.model,
               r.model);
    return r.text;
  }
  if (version && formatter_sees_old_server(*version) && r.model.starts_with("gemma4"))
    log::error(kContextFormatterLog,
               "Ollamaサーバーが古い (version={}) ため Gemma 4 が正しく動作しません。ollama.exe "
               "を終了してアプリを再起動してください。",
               *version);

  auto formatted = local_llm::ollama_format(base_url, r.text, r.rules, r.model, clock);
  if (!formatted) {
    log::warn(kContextFormatterLog, "オフラインLLMフォーマット失敗→原文フォールバック (model={}, 入力長={}, ルール数={}, 理由={})",
              r.model, r.text.size(), r.rules.size(), formatted.error().message());
    return r.text;
  }
  log::info(kContextFormatterLog, "オフラインLLMフォーマット適用完了");
  return std::move(*formatted);
}

AppResult<std::string> translate_with_local_server(LocalLlmServer& server, std::string_view base_url,
                                                   std::string_view text, std::string_view source_name,
                                                   std::string_view target_name, std::string_view model,
                                                   std::span<const std::string> prompts, Clock& clock) {
  if (auto running = server.ensure_running(); !running) return std::unexpected(running.error());
  return local_llm::translate_offline(base_url, text, source_name, target_name, model, prompts, clock);
}

}  // namespace orevani
