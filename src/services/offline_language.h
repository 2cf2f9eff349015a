#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/log_targets.h"
#include "services/local_server.h"

// The dictation pipeline's roads through the local language-model server: formatting (best
// effort, never started for it) and translation (the server is started when needed).
namespace orevani {

inline constexpr const char* kContextFormatterLog = log_target::kContextFormatter;

// What the formatting step hands the offline formatter: the built rule list and, for the logs,
// the matched category and the sizes the list was built from.
struct OfflineFormatRequest {
  std::string text;
  std::string model;
  std::vector<std::string> rules;
  std::optional<std::string> category_id;
  std::size_t global_rules = 0;
  std::size_t dictionary_entries = 0;
};

// The formatted text, or the text unchanged when anything is missing or fails (each case logged).
std::string format_offline(const OfflineFormatRequest& request, Clock& clock);

// Older than 0.19 as the formatter judges it: fewer than two dotted parts, or a major part that is
// 0 or unreadable together with a minor part below 19 or unreadable.
bool formatter_sees_old_server(std::string_view version);

// Starts the server when needed, then translates; the error of either step unchanged.
AppResult<std::string> translate_with_local_server(LocalServer& server, std::string_view text,
                                                   std::string_view source_name, std::string_view target_name,
                                                   std::string_view model, std::span<const std::string> prompts,
                                                   Clock& clock);

// None, or Some("text") with the quotes and backslashes escaped, as the logs show optional values.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace orevani
