#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/clock.h"

// Translation on the local server: a dedicated prompt for the "translategemma" family, and a
// generic prompt with one more attempt when the answer looks untranslated.
namespace orevani::local_llm {

// The two-letter code of an English language name the dedicated model knows.
std::optional<std::string> language_code(std::string_view name);
// Words split at white space, joined with single spaces, lower-cased.
std::string normalize_for_comparison(std::string_view text);
// Hiragana, katakana, CJK ideographs or Hangul syllables.
bool is_cjk(char32_t c);
// Share of the characters that are not white space which are CJK; 0 without such characters.
double cjk_share(std::string_view text);
// The sentences of an answer that hold ASCII letters and no CJK, joined with spaces; the answer
// unchanged when there is none.
std::string extract_english_sentences(std::string_view output);
bool is_untranslated(std::string_view text, std::string_view output, std::string_view source_name,
                     std::string_view target_name);

// On the server at `base_url`; `source_name` and `target_name` are English language names (empty
// when unknown).
AppResult<std::string> translate_offline(std::string_view base_url, std::string_view text, std::string_view source_name,
                                         std::string_view target_name, std::string_view model,
                                         std::span<const std::string> prompts, Clock& clock);

}  // namespace orevani::local_llm
