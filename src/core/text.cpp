#include "core/text.h"

#include <algorithm>
#include <vector>

#include <glib.h>

namespace orevani {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::string> parse_json_string(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    out = b0;
    return 1;
  }
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

namespace {

// Start of the code point that ends just before byte `end`.
std::size_t prev_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::expected<Json, std::string> parse_json_unique_members(std::string_view text) {
  std::vector<std::vector<std::string>> seen;  // member names per open object
  std::string duplicate;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end: seen.pop_back(); break;
      case Json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        auto& names = seen.back();
        if (duplicate.empty() && std::find(names.begin(), names.end(), name) != names.end()) duplicate = name;
        names.push_back(name);
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), check);
    if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_valid_utf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

std::string make_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s) && s.find('\0') == std::string_view::npos) return std::string(s);
  // GLib stops at a NUL; each piece between NULs is repaired on its own.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = s.find('\0', start);
    const std::string_view piece = s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    gchar* fixed = g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size()));
    out += fixed;
    g_free(fixed);
    if (nul == std::string_view::npos) return out;
    out += '\0';
    start = nul + 1;
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t len = decode_utf8(s, i, c);
    if (!is_white_space(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t start = prev_start(s, end);
    char32_t c;
    decode_utf8(s, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string to_lower(std::string_view s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
  }
  gchar* lowered = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    char32_t c;
    i += decode_utf8(s, i, c);
    ++count;
  }
  return s.substr(0, i);
}

namespace {

bool is_unsafe_control(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
  return (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string strip_control_characters(std::string_view text) {
  const std::string valid = make_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    char32_t c;
    const std::size_t len = decode_utf8(valid, i, c);
    if (!is_unsafe_control(c)) out.append(valid, i, len);
    i += len;
  }
  return out;
}

std::string echo_value(std::string_view value, std::size_t max_chars) {
  const std::string_view head = take_chars(value, max_chars);
  if (head.size() == value.size()) return std::string(value);
  return std::string(head) + "…";
}

}  // namespace orevani
