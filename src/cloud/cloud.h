#pragma once

// The cloud services: OpenAI and Gemini transcription, chat and key checks, and the prompts the
// language steps send (the local language model sends the same ones). Requests go through the
// support library's HTTP transport; the shared limits and error handling are internal.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/log_targets.h"
#include "core/text.h"
#include "core/version.h"
#include "models/dictionary.h"

namespace orevani::cloud {

// An answer still incomplete this long after its request went out ends as a time-out.
inline constexpr std::chrono::seconds kReplyTimeout{120};

// What every request to the two services is made with, handed to each call: the hosts (scheme,
// host and port, no trailing slash; the clients append the paths) and the reply limit.
struct Config {
  std::string openai = "https://api.openai.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::chrono::milliseconds reply_timeout = kReplyTimeout;
};

}  // namespace orevani::cloud

namespace orevani::openai {

inline constexpr const char* kBaseUrlEnv = "OREVANI_OPENAI_BASE_URL";
using orevani::kUserAgent;
inline constexpr const char* kLogTarget = log_target::kOpenAiClient;
// The vendor's secret-key prefix, masked in error bodies.
inline constexpr std::string_view kKeyPrefix = "sk-";

// Lists the models with the key: true when the service accepts it (2xx), false for any other
// status; Network when no connection could be made or it timed out, Api for any other failure.
AppResult<bool> openai_check_key(const cloud::Config& config, std::string_view key);

// Uploads a WAV file for transcription; the transcript exactly as received (an empty one too).
// `prompt` and `instructions` are sent only when given and not empty.
AppResult<std::string> openai_transcribe(const cloud::Config& config, std::string_view key, std::string_view model,
                                         std::string_view language, std::string wav,
                                         const std::optional<std::string>& prompt,
                                         const std::optional<std::string>& instructions);

// The formatter prompt of the rules as system prompt, the wrapped text as user message; the
// answer trimmed (empty when the service gave no content).
AppResult<std::string> openai_format(const cloud::Config& config, std::string_view key, std::string_view model,
                                     std::span<const std::string> rules, std::string_view text);

// The translation prompt as system prompt, the wrapped text as user message; the answer trimmed.
// Failures other than the network's are Translation errors.
AppResult<std::string> openai_translate(const cloud::Config& config, std::string_view key, std::string_view model,
                                        std::string_view text, std::string_view source_name,
                                        std::string_view target_name, std::span<const std::string> instructions);

}  // namespace orevani::openai

namespace orevani::gemini {

inline constexpr const char* kBaseUrlEnv = "OREVANI_GEMINI_BASE_URL";
using orevani::kUserAgent;
inline constexpr const char* kLogTarget = log_target::kGeminiClient;
// The API-key prefix, masked in error bodies.
inline constexpr std::string_view kKeyPrefix = "AIza";

// Lists the models with the key: true for 2xx, false for any other status, Network for every
// failure to get an answer.
AppResult<bool> gemini_check_key(const cloud::Config& config, std::string_view key);

// One generateContent exchange: the first candidate's first text part, trimmed (a blank text is
// an empty answer, not an error).
AppResult<std::string> gemini_generate_content(const cloud::Config& config, std::string_view key,
                                               std::string_view model, const std::string& system_instruction,
                                               const std::string& user_message, float temperature);

// Formatting with the formatter prompt of the rules; errors come back unchanged.
AppResult<std::string> gemini_format(const cloud::Config& config, std::string_view key, std::string_view model,
                                     std::span<const std::string> rules, std::string_view text);

// Translation; a network error comes back unchanged, every other one as a Translation error.
AppResult<std::string> gemini_translate(const cloud::Config& config, std::string_view key, std::string_view model,
                                        std::string_view text, std::string_view source_name,
                                        std::string_view target_name, std::span<const std::string> instructions);

}  // namespace orevani::gemini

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
