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

}  // namespace
}  // namespace orevani
