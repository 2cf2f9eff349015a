#pragma once

// The text clean-up after transcription: the hallucination filter and the dictionary replacement.

#include <string>
#include <string_view>
#include <vector>

#include "core/log_targets.h"
#include "db/database.h"
#include "dictation/dictation.h"
#include "models/dictionary.h"

namespace orevani {

inline constexpr const char* kPostProcessorLog = log_target::kPostProcessor;
inline constexpr std::string_view kHallucinationResource = "resources/hallucination_phrases.json";

// Parses the phrase file's text: one object of arrays of strings; the last of duplicate keys wins.
TextResult<HallucinationFilter> parse_hallucination_filter(std::string_view json_text);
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
