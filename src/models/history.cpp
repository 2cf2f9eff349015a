#include "models/history.h"

namespace orevani {

namespace {
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
}  // namespace

Json to_json(const HistoryEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["originalText"] = e.original_text;
  j["translatedText"] = optional_json(e.translated_text);
  j["outputText"] = e.output_text;
  j["transcriptionLanguage"] = e.transcription_language;
  j["outputLanguage"] = optional_json(e.output_language);
  j["transcriptionMode"] = e.transcription_mode;
  j["transcriptionModel"] = e.transcription_model;
  j["durationMs"] = e.duration_ms;
  j["createdAt"] = e.created_at;
  return j;
}

Json to_json(const HistoryPage& p) {
  Json entries = Json::array();
  for (const auto& e : p.entries) entries.push_back(to_json(e));
  Json j = Json::object();
  j["entries"] = std::move(entries);
  j["totalCount"] = p.total_count;
  return j;
}

}  // namespace orevani
