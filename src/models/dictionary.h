#pragma once

#include <string>
#include <vector>

#include "core/text.h"

namespace orevani {

// A reading as the speech engine writes it and the form that replaces it.
struct UserDictionaryEntry {
  std::string id;
  std::string reading;
  std::string display;
  std::string created_at;

  friend bool operator==(const UserDictionaryEntry&, const UserDictionaryEntry&) = default;
};

Json to_json(const UserDictionaryEntry& e);
Json to_json(const std::vector<UserDictionaryEntry>& list);

}  // namespace orevani
