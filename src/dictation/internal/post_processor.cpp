#include "dictation/internal/post_processor.h"

#include <fstream>
#include <sstream>

#include "core/logging.h"
#include "core/text.h"
#include "db/dictionary_repository.h"

namespace orevani {

TextResult<HallucinationFilter> parse_hallucination_filter(std::string_view json_text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("JSONパースに失敗: " + std::string(e.what()));
  }
  if (!doc.is_object()) return std::unexpected(std::string("JSONパースに失敗: トップレベルがオブジェクトではありません"));
  HallucinationFilter filter;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_array()) return std::unexpected("JSONパースに失敗: " + key + " の値が配列ではありません");
    std::vector<std::string> list;
    for (const auto& phrase : value) {
      if (!phrase.is_string()) return std::unexpected("JSONパースに失敗: " + key + " に文字列以外の要素があります");
      list.push_back(phrase.get<std::string>());
    }
    filter.phrases[key] = std::move(list);
  }
  return filter;
}

TextResult<HallucinationFilter> load_hallucination_filter_from(const TextResult<std::filesystem::path>& resolved) {
  if (!resolved) return std::unexpected("hallucination_phrases.json のパス解決に失敗: " + resolved.error());
  std::ifstream in(*resolved, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) return std::unexpected("hallucination_phrases.json の読み込みに失敗: " + resolved->string());
  auto filter = parse_hallucination_filter(buffer.str());
  if (!filter) return filter;
  log::info(kPostProcessorLog, "HallucinationFilter を初期化しました（{}言語）", filter->phrases.size());
  return filter;
}

TextResult<HallucinationFilter> load_hallucination_filter(const ResourceResolver& resolve) {
  if (!resolve) return load_hallucination_filter_from(std::unexpected(std::string("リソースディレクトリがありません")));
  return load_hallucination_filter_from(resolve(kHallucinationResource));
}

bool contains_hallucination_phrase(const HallucinationFilter& filter, std::string_view text,
                                   std::string_view language_key) {
  const std::string_view trimmed = trim(text);
  auto it = filter.phrases.find(std::string(language_key));
  if (it == filter.phrases.end()) return false;
  for (const auto& phrase : it->second)
    if (!phrase.empty() && trimmed.find(phrase) != std::string_view::npos) return true;
  return false;
}

std::string apply_dictionary(std::string text, const std::vector<UserDictionaryEntry>& entries) {
  for (const auto& e : entries) {
    if (e.reading.empty()) continue;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(e.reading, from)) != std::string::npos; from = at + e.reading.size()) {
      out.append(text, from, at - from);
      out += e.display;
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

std::string post_process(std::string text, std::string_view language_key, const HallucinationFilter* filter,
                         db::Database& database) {
  if (filter && contains_hallucination_phrase(*filter, text, language_key)) {
    log::info(kPostProcessorLog, "幻覚フレーズを検出しました（フレーズマッチング）: {}", trim(text));
    text.clear();
  }
  auto guard = database.lock();
  auto entries = db::load_dictionary_entries(guard.conn());
  if (!entries) {
    log::warn(kPostProcessorLog, "辞書エントリの取得に失敗しました（置換スキップ）: {}", entries.error());
    return text;
  }
  return apply_dictionary(std::move(text), *entries);
}

}  // namespace orevani
