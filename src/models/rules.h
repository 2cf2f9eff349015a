#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"

namespace orevani {

// One global rewriting instruction of the user.
struct PromptRule {
  std::string id;
  std::string content;
  std::int32_t sort_order = 0;
  std::string created_at;

  friend bool operator==(const PromptRule&, const PromptRule&) = default;
};

Json to_json(const PromptRule& r);
Json to_json(const std::vector<PromptRule>& list);

}  // namespace orevani
