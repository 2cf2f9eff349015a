#include <gtest/gtest.h>

#include <fstream>

#include "core/logging.h"
#include "db/dictionary_repository.h"
#include "dictation/dictation.h"
#include "dictation/internal/post_processor.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

HallucinationFilter filter_of(std::map<std::string, std::vector<std::string>> phrases) { return {std::move(phrases)}; }

TEST(HallucinationFilter, PhraseMatching) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> phrases;
    std::string text;
    std::string key;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"trimmed text holds the phrase", {{"ja", {"テスト字幕"}}}, "  テスト字幕。 ", "ja", true},
      {"ideographic space trimmed", {{"ja", {"テスト字幕"}}}, "\u3000テスト字幕\u3000", "ja", true},
      {"other language key", {{"ja", {"テスト字幕"}}}, "  テスト字幕。 ", "en", false},
      {"inside a longer sentence", {{"en", {"Thanks for watching"}}}, "So. Thanks for watching, bye", "en", true},
      {"case-sensitive", {{"en", {"Thanks for watching"}}}, "thanks for watching", "en", false},
      {"key lookup is exact", {{"ja", {"テスト"}}}, "テスト", "JA", false},
      {"empty transcript, non-empty list", {{"ja", {"テスト"}}}, "", "ja", false},
      {"empty list", {{"ja", {}}}, "テスト", "ja", false},
      {"no keys at all", {}, "テスト", "ja", false},
      // An empty phrase would discard every transcript of its language: it is ignored.
      {"empty phrase ignored", {{"ja", {""}}}, "普通の文章です", "ja", false},
      {"empty phrase ignored, empty text", {{"ja", {""}}}, "", "ja", false},
      {"empty phrase beside a real one", {{"ja", {"", "テスト字幕"}}}, "テスト字幕", "ja", true},
      {"phrase equal to the whole text", {{"ko", {"구독과 좋아요"}}}, "구독과 좋아요", "ko", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains_hallucination_phrase(filter_of(c.phrases), c.text, c.key), c.expected) << c.name;
}

TEST(HallucinationFilter, ParsesTheFileShape) {
  auto ok = parse_hallucination_filter(" {\"ja\": [\"a\", \" b \"], \"en\": [], \"ja\": [\"c\"]} \n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->phrases.size(), 2u);
  EXPECT_EQ(ok->phrases.at("ja"), std::vector<std::string>{"c"});  // the last of duplicate keys

  for (const char* bad : {"[\"a\"]", "{\"ja\": \"a\"}", "{\"ja\": [1]}", "{\"ja\": []} x", "", "{"}) {
    auto r = parse_hallucination_filter(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("JSONパースに失敗: ")) << r.error();
  }
}

TEST(HallucinationFilter, LoadFailuresHaveTheirTexts) {
  test::TempDir dir;
  auto unresolved = load_hallucination_filter([](std::string_view) -> TextResult<std::filesystem::path> {
    return std::unexpected(std::string("no resource dir"));
  });
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "hallucination_phrases.json のパス解決に失敗: no resource dir");

  auto missing = load_hallucination_filter_from(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("hallucination_phrases.json の読み込みに失敗: "));

  std::ofstream(dir / "p.json") << R"({"ja": ["テスト字幕"], "en": ["x"]})";
  log::Capture capture;
  auto loaded = load_hallucination_filter([&](std::string_view rel) -> TextResult<std::filesystem::path> {
    EXPECT_EQ(rel, "resources/hallucination_phrases.json");
    return dir / "p.json";
  });
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(capture.contains("HallucinationFilter を初期化しました（2言語）"));
}

TEST(HallucinationFilter, ShippedPhraseFileCoversTheTranscriptionLanguages) {
  auto f = load_hallucination_filter_from(std::filesystem::path(OREVANI_SOURCE_DIR) / kHallucinationResource);
  ASSERT_TRUE(f) << f.error();
  for (const char* key : {"ja", "en", "zh", "ko", "fr", "it", "de", "es", "pt"}) {
    ASSERT_TRUE(f->phrases.contains(key)) << key;
    EXPECT_FALSE(f->phrases.at(key).empty()) << key;
    for (const auto& p : f->phrases.at(key)) EXPECT_FALSE(p.empty()) << key;
  }
  EXPECT_TRUE(contains_hallucination_phrase(*f, "ご視聴ありがとうございました", "ja"));
  EXPECT_FALSE(contains_hallucination_phrase(*f, "明日の会議は十時からです。", "ja"));
}

std::vector<UserDictionaryEntry> entries(std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<UserDictionaryEntry> out;
  for (auto& [r, d] : pairs) out.push_back({"id", r, d, "t"});
  return out;
}

TEST(DictionaryReplacement, Cases) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> dict;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"aa", "b"}}, "aaa", "ba"},
      {{{"AI", "エーアイ"}, {"エーアイ", "えーあい"}}, "AI", "えーあい"},
      {{{"エーアイ", "えーあい"}, {"AI", "エーアイ"}}, "AI", "エーアイ"},
      {{{"Ai", "x"}}, "AI ai", "AI ai"},
      {{{"", "x"}}, "text", "text"},
      {{{"um", ""}}, "um, hello um", ", hello "},
      {{{"a", "aa"}}, "a-a", "aa-aa"},  // an entry never matches what it inserted
      {{}, "unchanged", "unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_dictionary(c.text, entries(c.dict)), c.expected) << c.text;
}

TEST(PostProcess, FilterThenDictionaryFromTheDatabase) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(db::insert_dictionary_entry(g.conn(), "くらうど", "クラウド"));
  }
  const auto filter = filter_of({{"ja", {"テスト字幕"}}});
  log::Capture capture;
  EXPECT_EQ(post_process("  テスト字幕。 ", "ja", &filter, *app.ctx.database), "");
  EXPECT_TRUE(capture.contains("幻覚フレーズを検出しました（フレーズマッチング）: テスト字幕。"));
  // Kept untrimmed when nothing matches; the dictionary still applies.
  EXPECT_EQ(post_process(" くらうどへ ", "en", &filter, *app.ctx.database), " クラウドへ ");
  EXPECT_EQ(post_process("テスト字幕 くらうど", "ja", nullptr, *app.ctx.database), "テスト字幕 クラウド");
}

TEST(PostProcess, UnreadableDictionaryLeavesTheText) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DROP TABLE user_dictionary"));
  }
  log::Capture capture;
  EXPECT_EQ(post_process("text", "ja", nullptr, *app.ctx.database), "text");
  EXPECT_TRUE(capture.contains("辞書エントリの取得に失敗しました（置換スキップ）: "));
}

}  // namespace
}  // namespace orevani
