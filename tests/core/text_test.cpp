#include <gtest/gtest.h>

#include "core/text.h"

namespace orevani {
namespace {

TEST(Text, CountsCharactersNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("日本語"), 3u);
  EXPECT_EQ(char_count("😀a"), 2u);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r a\v\f", "a"},
      {"\u3000全角\u3000", "全角"},  // ideographic space
      {"\u00a0x\u2028", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
}

TEST(Text, LowersAndTakesWholeCharacters) {
  EXPECT_EQ(to_lower("Google CHROME Ä"), "google chrome ä");
  EXPECT_EQ(take_chars("日本語テキスト", 3), "日本語");
  EXPECT_EQ(take_chars("ab", 5), "ab");
}

TEST(Text, JsonTextIsCompactAndKeepsUnicode) {
  EXPECT_EQ(json_text(Json::parse(R"({"b": [1, "日本"], "a": null})")), R"({"b":[1,"日本"],"a":null})");
  EXPECT_EQ(json_text(Json(std::string("\xff"))), "\"\xef\xbf\xbd\"");
}

TEST(Text, StripsControlCharactersAServiceCouldSend) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"a\0b\x1b[31mred\a\u202eevil"s, "ab[31mredevil"},
      {"tab\tline\nreturn\r\n", "tab\tline\nreturn\r\n"},  // layout characters stay
      {"\x01\x08\x0b\x0c\x1f\x7f", ""},
      {"8-bit \u009b31m csi \u0085 nel \u0080\u009f", "8-bit 31m csi  nel "},
      {"\u202a\u202b\u202c\u202d\u202e|\u2066\u2067\u2068\u2069", "|"},
      // Neighbours of the removed ranges are ordinary text.
      {"\u00a0\u2029\u202f\u2065\u206a\u200f", "\u00a0\u2029\u202f\u2065\u206a\u200f"},
      {"日本語 😀 ok", "日本語 😀 ok"},
      // An overlong escape or a lone C1 byte is no way around it.
      {"x\xc0\x9by", "x\ufffd\ufffdy"},
      {"x\x9by", "x\ufffdy"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_characters(in), out) << testing::PrintToString(in);
}

TEST(Text, EchoedValuesAreCutToWholeCharacters) {
  EXPECT_EQ(echo_value("whisper-huge"), "whisper-huge");
  EXPECT_EQ(echo_value(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(echo_value(std::string(201, 'a')), std::string(200, 'a') + "…");
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "あ";
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "あ";
  EXPECT_EQ(echo_value(kana), kept + "…");
  EXPECT_EQ(echo_value(std::string(60 * 1024 * 1024, 'x')).size(), 200 + std::string("…").size());
}

}  // namespace
}  // namespace orevani
