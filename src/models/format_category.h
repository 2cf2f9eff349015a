#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace orevani {

// Replacements of global settings while a category is in force; unset means the global value.
struct CategoryOverrides {
  std::optional<std::string> transcription_mode;
  std::optional<std::string> online_model;
  std::optional<std::string> offline_model;
  std::optional<bool> translation_enabled;
  std::optional<std::string> translation_mode;
  std::optional<std::string> online_translation_model;
  std::optional<std::string> offline_translation_model;
  std::optional<std::string> output_language;
  std::optional<std::string> icon;

  friend bool operator==(const CategoryOverrides&, const CategoryOverrides&) = default;
};

// How dictated text is treated while a given application or kind of page is in front.
struct FormatCategory {
  std::string id;
  std::string name;
  bool enabled = true;
  std::vector<std::string> process_patterns;
  std::vector<std::string> browser_keywords;
  std::string format_prompt;
  std::optional<CategoryOverrides> overrides;
  std::int32_t sort_order = 0;
  std::string created_at;

  friend bool operator==(const FormatCategory&, const FormatCategory&) = default;
};

// All nine keys, in order, each unset one as null.
Json to_json(const CategoryOverrides& o);
Json to_json(const FormatCategory& c);
Json to_json(const std::vector<FormatCategory>& list);

// Reads an overrides object: absent keys count as null, unknown keys are ignored; a value of
// the wrong type (or anything but an object) gives nullopt.
std::optional<CategoryOverrides> overrides_from_json(const Json& j);
// The record as a command argument carries it (every member but `overrides` present and typed).
std::optional<FormatCategory> format_category_from_json(const Json& j);

// Storage forms: compact JSON text of a list of strings, and back (anything else reads as empty).
std::string string_list_text(const std::vector<std::string>& list);
std::vector<std::string> string_list_from_text(std::string_view text);
// The stored overrides column: nullopt for NULL, malformed or mistyped text.
std::optional<CategoryOverrides> overrides_from_text(const std::optional<std::string>& text);

// The first failing check's message, or nullopt when the category may be stored.
std::optional<std::string> validate_format_category(std::string_view name,
                                                    const std::vector<std::string>& process_patterns,
                                                    const std::vector<std::string>& browser_keywords,
                                                    std::string_view format_prompt);

}  // namespace orevani
