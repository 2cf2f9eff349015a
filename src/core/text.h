#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orevani {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 is replaced instead of throwing.
std::string json_text(const Json& value);
// The text decoded as one JSON string literal (white space around it allowed); none otherwise.
std::optional<std::string> parse_json_string(std::string_view text);

// Parses one JSON document; an object naming a member twice (at any depth) is an error too.
// The error is the parser's description.
std::expected<Json, std::string> parse_json_unique_members(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

// Number of Unicode scalar values (limits count characters, not bytes).
std::size_t char_count(std::string_view utf8);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Unicode lower-casing.
std::string to_lower(std::string_view utf8);
// Decodes the code point starting at byte i; returns its length in bytes (1 for a stray byte).
std::size_t decode_utf8(std::string_view utf8, std::size_t i, char32_t& out);
// The first `n` characters (whole code points).
std::string_view take_chars(std::string_view utf8, std::size_t n);

// A text from outside (a transcription, a model's answer) made safe to store and to type into
// another window: ill-formed UTF-8 becomes U+FFFD, and the C0 controls other than tab, line feed
// and carriage return, DEL, the C1 controls and the bidirectional embedding, override and isolate
// characters (U+202A to U+202E, U+2066 to U+2069) are removed.
std::string strip_control_characters(std::string_view text);

// A caller's value quoted back in an error text or a log line: at most `max_chars` characters,
// followed by "…" when cut.
inline constexpr std::size_t kEchoChars = 200;
std::string echo_value(std::string_view value, std::size_t max_chars = kEchoChars);

}  // namespace orevani
