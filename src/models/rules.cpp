#include "models/rules.h"

namespace orevani {

Json to_json(const PromptRule& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["content"] = r.content;
  j["sortOrder"] = r.sort_order;
  j["createdAt"] = r.created_at;
  return j;
}

Json to_json(const std::vector<PromptRule>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back(to_json(r));
  return out;
}

}  // namespace orevani
