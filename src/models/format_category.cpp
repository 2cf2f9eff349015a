#include "models/format_category.h"

namespace orevani {

namespace {

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// False when the member is present with a type other than null or T.
template <typename T>
bool read_optional(const Json& obj, const char* key, std::optional<T>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->template get<T>();
  return true;
}

bool read_string_list(const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return true;
}

}  // namespace

Json to_json(const CategoryOverrides& o) {
  Json j = Json::object();
  j["transcriptionMode"] = optional_json(o.transcription_mode);
  j["onlineModel"] = optional_json(o.online_model);
  j["offlineModel"] = optional_json(o.offline_model);
  j["translationEnabled"] = optional_json(o.translation_enabled);
  j["translationMode"] = optional_json(o.translation_mode);
  j["onlineTranslationModel"] = optional_json(o.online_translation_model);
  j["offlineTranslationModel"] = optional_json(o.offline_translation_model);
  j["outputLanguage"] = optional_json(o.output_language);
  j["icon"] = optional_json(o.icon);
  return j;
}

Json to_json(const FormatCategory& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["enabled"] = c.enabled;
  j["processPatterns"] = c.process_patterns;
  j["browserKeywords"] = c.browser_keywords;
  j["formatPrompt"] = c.format_prompt;
  j["overrides"] = c.overrides ? to_json(*c.overrides) : Json();
  j["sortOrder"] = c.sort_order;
  j["createdAt"] = c.created_at;
  return j;
}

Json to_json(const std::vector<FormatCategory>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(to_json(c));
  return out;
}

std::optional<CategoryOverrides> overrides_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  CategoryOverrides o;
  const bool ok = read_optional(j, "transcriptionMode", o.transcription_mode) &&
                  read_optional(j, "onlineModel", o.online_model) &&
                  read_optional(j, "offlineModel", o.offline_model) &&
                  read_optional(j, "translationEnabled", o.translation_enabled) &&
                  read_optional(j, "translationMode", o.translation_mode) &&
                  read_optional(j, "onlineTranslationModel", o.online_translation_model) &&
                  read_optional(j, "offlineTranslationModel", o.offline_translation_model) &&
                  read_optional(j, "outputLanguage", o.output_language) && read_optional(j, "icon", o.icon);
  if (!ok) return std::nullopt;
  return o;
}

std::optional<FormatCategory> format_category_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    FormatCategory c;
    c.id = j.at("id").get<std::string>();
    c.name = j.at("name").get<std::string>();
    c.enabled = j.at("enabled").get<bool>();
    if (!read_string_list(j.at("processPatterns"), c.process_patterns)) return std::nullopt;
    if (!read_string_list(j.at("browserKeywords"), c.browser_keywords)) return std::nullopt;
    c.format_prompt = j.at("formatPrompt").get<std::string>();
    if (auto it = j.find("overrides"); it != j.end() && !it->is_null()) {
      c.overrides = overrides_from_json(*it);
      if (!c.overrides) return std::nullopt;
    }
    c.sort_order = j.at("sortOrder").get<std::int32_t>();
    c.created_at = j.at("createdAt").get<std::string>();
    return c;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string string_list_text(const std::vector<std::string>& list) { return json_text(Json(list)); }

std::vector<std::string> string_list_from_text(std::string_view text) {
  const Json j = Json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!read_string_list(j, out)) return {};
  return out;
}

std::optional<CategoryOverrides> overrides_from_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return overrides_from_json(Json::parse(*text, nullptr, false));
}

std::optional<std::string> validate_format_category(std::string_view name,
                                                    const std::vector<std::string>& process_patterns,
                                                    const std::vector<std::string>& browser_keywords,
                                                    std::string_view format_prompt) {
  if (trim(name).empty()) return "カテゴリ名を入力してください";
  if (char_count(name) > 100) return "カテゴリ名は100文字以内で入力してください";
  if (char_count(format_prompt) > 2000) return "フォーマットプロンプトは2000文字以内で入力してください";
  if (process_patterns.size() > 50) return "プロセスパターンは50件以内で設定してください";
  if (browser_keywords.size() > 50) return "ブラウザキーワードは50件以内で設定してください";
  for (const auto& p : process_patterns)
    if (char_count(p) > 200) return "プロセスパターンは1件200文字以内で入力してください";
  for (const auto& k : browser_keywords)
    if (char_count(k) > 200) return "ブラウザキーワードは1件200文字以内で入力してください";
  return std::nullopt;
}

}  // namespace orevani
