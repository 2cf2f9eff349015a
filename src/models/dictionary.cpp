#include "models/dictionary.h"

namespace orevani {

Json to_json(const UserDictionaryEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["reading"] = e.reading;
  j["display"] = e.display;
  j["createdAt"] = e.created_at;
  return j;
}

Json to_json(const std::vector<UserDictionaryEntry>& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(to_json(e));
  return out;
}

}  // namespace orevani
