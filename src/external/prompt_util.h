#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/log_targets.h"
#include "core/text.h"
#include "models/dictionary.h"

// The fixed texts and small pure functions every language-model request is assembled from.
// The user's text never goes into a system prompt: it travels in the user message between the
// input markers, so a model can tell instructions from data.
namespace orevani::prompt {

inline constexpr const char* kLogTarget = log_target::kPromptUtil;

inline constexpr std::string_view kInputBegin = "⟦OREVANI:INPUT:BEGIN⟧";
inline constexpr std::string_view kInputEnd = "⟦OREVANI:INPUT:END⟧";

// Begin marker, line feed, text, line feed, end marker. Warns (and changes nothing) when the
// text already holds a marker.
std::string wrap_input(std::string_view text);

// The detailed Japanese formatter system prompt: head, one "- rule" line per rule that is not
// empty after normalisation (in the given order), tail describing the markers.
std::string build_formatter_prompt(std::span<const std::string> rules);
// The concise English system prompt for small local models; "- (no rules)" when no rule remains.
std::string build_concise_formatter_prompt(std::span<const std::string> rules);

// True when the ASCII-lower-cased name starts with one of the small local models' prefixes.
bool is_small_model(std::string_view model);

// Control, zero-width, bidi and line-separator characters become spaces; runs of white space
// collapse to one space; no leading or trailing white space. May be empty.
std::string normalize_rule_text(std::string_view rule);

// The entries' display values in order, joined with ", ".
std::string join_display_values(std::span<const UserDictionaryEntry> entries);
// The glossary rule asking for the dictionary's written forms; none for an empty dictionary.
std::optional<std::string> glossary_hint(std::span<const UserDictionaryEntry> entries);

// Logs a warning for each rule that reads like a request for an answer; changes nothing.
void warn_answer_requests(std::span<const std::string> rules);

// Log previews: the first n characters, never splitting one.
using ::orevani::take_chars;

// Two line feeds and the strict-constraints block with the markers filled in (no final line feed).
std::string strict_translation_constraints();
// The cloud translator's system prompt; empty language names stay empty in the sentence.
std::string build_translation_prompt(std::string_view source_name, std::string_view target_name,
                                     std::span<const std::string> instructions);

}  // namespace orevani::prompt
