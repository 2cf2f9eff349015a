#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/log_targets.h"
#include "db/database.h"
#include "models/dictionary.h"

namespace orevani {

inline constexpr const char* kPostProcessorLog = log_target::kPostProcessor;
inline constexpr std::string_view kHallucinationResource = "resources/hallucination_phrases.json";

// Language key ("ja", "en", …) → phrases as read (not trimmed, not lower-cased).
struct HallucinationFilter {
  std::map<std::string, std::vector<std::string>> phrases;
};

// Parses the phrase file's text: one object of arrays of strings; the last of duplicate keys wins.
TextResult<HallucinationFilter> parse_hallucination_filter(std::string_view json_text);
// Reads and parses the file at `resolved` (the resolver's error when resolution failed).
TextResult<HallucinationFilter> load_hallucination_filter_from(const TextResult<std::filesystem::path>& resolved);
// Resolves a bundled resource ("resources/…") to its absolute path.
using ResourceResolver = std::function<TextResult<std::filesystem::path>(std::string_view)>;
// Resolves the bundled phrase file through the application's resource directory.
TextResult<HallucinationFilter> load_hallucination_filter(const ResourceResolver& resolve);

// Whether the trimmed text holds a phrase of `language_key` (exact, case-sensitive substring).
// Empty phrases are ignored: they would match every transcript.
bool contains_hallucination_phrase(const HallucinationFilter& filter, std::string_view text,
                                   std::string_view language_key);

// Every non-empty reading replaced by its display form, entry by entry in order, left to right
// without overlaps.
std::string apply_dictionary(std::string text, const std::vector<UserDictionaryEntry>& entries);

// The filter (when given) empties a text holding a known phrase; then the dictionary replacement,
// read under the database lock (an unreadable dictionary leaves the text as it is).
std::string post_process(std::string text, std::string_view language_key, const HallucinationFilter* filter,
                         db::Database& database);

}  // namespace orevani
