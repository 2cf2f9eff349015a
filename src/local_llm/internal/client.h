#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/log_targets.h"
#include "core/text.h"
#include "local_llm/local_llm.h"

// The local language-model server's HTTP API: alive check, version, chat with retries, and the
// clean-up every answer goes through before use. Every request goes to the `base_url` it is given
// (scheme, host and port, no trailing slash).
namespace orevani::local_llm {

inline constexpr const char* kLogTarget = log_target::kOllamaClient;

inline constexpr auto kProbeLimit = std::chrono::seconds(3);
inline constexpr auto kChatLimit = std::chrono::seconds(120);
// Far beyond any answer of 1024 predicted tokens; a bigger reply is a fault, not an answer.
inline constexpr std::size_t kMaxChatReplyBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxProbeReplyBytes = 1024 * 1024;
inline constexpr int kChatAttempts = 3;

// GET /api/tags within 3 s answered with a 2xx status.
bool tags_reachable(std::string_view base_url);
// The "version" string of a 2xx /api/version reply; none on any failure.
std::optional<std::string> get_server_version(std::string_view base_url);

// Whether the server lists the model: the exact name, or a listed name whose part before ':'
// equals it (so an untagged name matches any tag). Failures are OllamaServer errors.
AppResult<bool> is_model_available(std::string_view base_url, std::string_view name);

// Generation options for a model name.
Json ollama_options(std::string_view model);
// A chat body: model, messages, no streaming, no thinking, kept loaded for 30 minutes.
Json chat_body(std::string_view model, Json messages, Json options);
Json chat_message(std::string_view role, std::string_view content);

// The answer text of a chat reply body: the content of its message, empty when either is
// missing or null. An error text for a body that is not such a reply.
std::expected<std::string, std::string> parse_chat_reply(std::string_view body);

// The extra wait before a retry: the wall clock's nanoseconds modulo 501, as milliseconds.
Clock::Duration retry_jitter(std::chrono::nanoseconds since_epoch);
Clock::Duration retry_jitter();

// POST /api/chat with up to three attempts, each within `limit`; the waits between them run on `clock`.
AppResult<std::string> ollama_chat(std::string_view base_url, const Json& body, Clock& clock,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(kChatLimit));

// Formats the text with the rules on the local server; the text itself when there is nothing to do.
AppResult<std::string> ollama_format(std::string_view base_url, std::string_view text,
                                     std::span<const std::string> rules, std::string_view model, Clock& clock);

// Thinking blocks, one pair of code fences and a leading "Translation:"-style prefix removed.
std::string clean_llm_output(std::string_view text);

}  // namespace orevani::local_llm
