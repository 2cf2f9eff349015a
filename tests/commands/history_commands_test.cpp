#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/history_repository.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

HistoryEntry entry(const std::string& id, const std::string& created_at, const std::string& original,
                   std::optional<std::string> translated = std::nullopt, const std::string& output = "out") {
  return HistoryEntry{id,   original, translated, output, "ja", translated ? std::optional<std::string>("en") : std::nullopt,
                      "online", "whisper-1", 1234, created_at};
}

void insert(test::TestApp& app, const std::vector<HistoryEntry>& entries) {
  auto g = app.lock();
  for (const auto& e : entries) ASSERT_TRUE(db::insert_history_entry(g.conn(), e));
}

std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const auto& e : page["entries"]) out.push_back(e["id"].get<std::string>());
  return out;
}

Json page(test::TestApp& app, std::uint64_t offset, std::uint64_t limit) {
  auto r = app.call("get_history", {{"offset", offset}, {"limit", limit}});
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json());
}

Json search(test::TestApp& app, const std::string& q, std::uint64_t offset = 0, std::uint64_t limit = 100) {
  auto r = app.call("search_history", {{"query", q}, {"offset", offset}, {"limit", limit}});
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json());
}

TEST(HistoryCommands, EmptyHistoryAnswersEmptyPage) {
  test::TestApp app;
  EXPECT_EQ(page(app, 0, 20), Json::parse(R"({"entries":[],"totalCount":0})"));
}

TEST(HistoryCommands, PagesNewestFirstWithFullCount) {
  test::TestApp app;
  insert(app, {entry("a", "2026-01-01T00:00:01Z", "one"), entry("c", "2026-01-01T00:00:03Z", "three"),
               entry("b", "2026-01-01T00:00:02Z", "two"), entry("d", "2026-01-01T00:00:04Z", "four")});
  EXPECT_EQ(ids(page(app, 0, 10)), (std::vector<std::string>{"d", "c", "b", "a"}));
  const Json p = page(app, 1, 2);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(p["totalCount"], 4);

  struct Case {
    std::uint64_t offset, limit;
    std::size_t size;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Values beyond SQLite's signed range are clamped: a wrapped -1 would mean "no limit" / offset 0.
  for (const Case& c : {Case{4, 10, 0}, Case{9, 10, 0}, Case{0, 0, 0}, Case{0, kMax, 4}, Case{kMax, 10, 0},
                        Case{kMax, kMax, 0}}) {
    const Json p2 = page(app, c.offset, c.limit);
    EXPECT_EQ(p2["entries"].size(), c.size) << c.offset << " " << c.limit;
    EXPECT_EQ(p2["totalCount"], 4);
  }
}

TEST(HistoryCommands, EntryJsonHasEveryMemberWithNullForAbsentTexts) {
  test::TestApp app;
  insert(app, {entry("a", "2026-01-01T00:00:01Z", "one")});
  EXPECT_EQ(page(app, 0, 1)["entries"][0].dump(),
            R"({"id":"a","originalText":"one","translatedText":null,"outputText":"out","transcriptionLanguage":"ja",)"
            R"("outputLanguage":null,"transcriptionMode":"online","transcriptionModel":"whisper-1","durationMs":1234,)"
            R"("createdAt":"2026-01-01T00:00:01Z"})");
}

TEST(HistoryCommands, EscapePatternDoublesBackslashesFirst) {
  EXPECT_EQ(db::escape_like_pattern(""), "%%");
  EXPECT_EQ(db::escape_like_pattern(R"(a%b_c\d)"), R"(%a\%b\_c\\d%)");
  EXPECT_EQ(db::escape_like_pattern(R"(\%)"), R"(%\\\%%)");
}

TEST(HistoryCommands, SearchTreatsWildcardsLiterallyAndFoldsOnlyAsciiCase) {
  test::TestApp app;
  insert(app, {entry("pct", "2026-01-01T00:00:01Z", "100% sure"), entry("und", "2026-01-01T00:00:02Z", "snake_case"),
               entry("bsl", "2026-01-01T00:00:03Z", R"(C:\path)"), entry("upper", "2026-01-01T00:00:04Z", "HELLO World"),
               entry("tr", "2026-01-01T00:00:05Z", "原文", std::string("Café au lait")),
               entry("plain", "2026-01-01T00:00:06Z", "nothing special", std::nullopt, "final TEXT")});
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{"%", {"pct"}},
                                         {"_", {"und"}},
                                         {"\\", {"bsl"}},
                                         {"hello", {"upper"}},
                                         {"café", {"tr"}},
                                         {"CAFÉ", {}},
                                         {"final text", {"plain"}},
                                         {"e_c", {"und"}},
                                         {"0%", {"pct"}}}) {
    const Json p = search(app, c.query);
    EXPECT_EQ(ids(p), c.ids) << c.query;
    EXPECT_EQ(p["totalCount"], c.ids.size()) << c.query;
  }
  // The empty query matches every row, exactly like the plain list.
  EXPECT_EQ(search(app, "", 1, 3), page(app, 1, 3));
}

TEST(HistoryCommands, SearchMatchesEmbeddedNulAsACharacter) {
  using namespace std::string_literals;
  test::TestApp app;
  insert(app, {entry("nul", "2026-01-01T00:00:01Z", "snake\0case"s), entry("plain", "2026-01-01T00:00:02Z", "snake"),
               entry("other", "2026-01-01T00:00:03Z", "camel")});
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{"\0"s, {"nul"}},
                                         {"snake\0"s, {"nul"}},
                                         {"\0case"s, {"nul"}},
                                         {"SNAKE\0C"s, {"nul"}},
                                         {"e\0x"s, {}},
                                         {"snake", {"plain", "nul"}}}) {
    const Json p = search(app, c.query);
    EXPECT_EQ(ids(p), c.ids) << testing::PrintToString(c.query);
    EXPECT_EQ(p["totalCount"], c.ids.size()) << testing::PrintToString(c.query);
  }
  EXPECT_EQ(page(app, 0, 10)["entries"][2]["originalText"], "snake\0case"s);
}

TEST(HistoryCommands, SearchCountsAllMatchesAcrossPages) {
  test::TestApp app;
  insert(app, {entry("1", "2026-01-01T00:00:01Z", "apple"), entry("2", "2026-01-01T00:00:02Z", "pear"),
               entry("3", "2026-01-01T00:00:03Z", "apple pie"), entry("4", "2026-01-01T00:00:04Z", "pineapple")});
  const Json p = search(app, "apple", 1, 1);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"3"}));
  EXPECT_EQ(p["totalCount"], 3);
}

TEST(HistoryCommands, QueryLimitIsTwoHundredCharacters) {
  test::TestApp app;
  std::string jp200;
  for (int i = 0; i < 200; ++i) jp200 += "あ";
  EXPECT_TRUE(app.call("search_history", {{"query", jp200}, {"offset", 0}, {"limit", 10}}).has_value());
  EXPECT_TRUE(app.call("search_history", {{"query", std::string(200, 'a')}, {"offset", 0}, {"limit", 10}}).has_value());
  for (const std::string& q : {jp200 + "あ", std::string(201, 'a')}) {
    auto r = app.call("search_history", {{"query", q}, {"offset", 0}, {"limit", 10}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "検索クエリは200文字以内で入力してください");
  }
}

TEST(HistoryCommands, DeleteRemovesOneEntryAndUnknownIdsAreNoError) {
  test::TestApp app;
  insert(app, {entry("a", "2026-01-01T00:00:01Z", "one"), entry("b", "2026-01-01T00:00:02Z", "two")});
  for (int i = 0; i < 2; ++i) {
    auto r = app.call("delete_history_entry", {{"id", "a"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_TRUE(app.call("delete_history_entry", {{"id", "missing"}}).has_value());
  EXPECT_EQ(ids(page(app, 0, 10)), (std::vector<std::string>{"b"}));
}

TEST(HistoryCommands, DatabaseFailuresAnswerTheDatabaseText) {
  test::TestApp app;
  insert(app, {entry("a", "2026-01-01T00:00:01Z", "one")});
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("UPDATE history SET duration_ms = -5"));
  }
  EXPECT_EQ(app.call("get_history", {{"offset", 0}, {"limit", 1}}).error(), "Integer -5 is out of range at index 8");
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DROP TABLE history"));
  }
  EXPECT_EQ(app.call("get_history", {{"offset", 0}, {"limit", 1}}).error(), "no such table: history");
  EXPECT_EQ(app.call("search_history", {{"query", "x"}, {"offset", 0}, {"limit", 1}}).error(), "no such table: history");
  EXPECT_EQ(app.call("delete_history_entry", {{"id", "a"}}).error(), "no such table: history");
}

// A stored value of the wrong type is a conversion error, never coerced ('abc' must not read as 0).
TEST(HistoryCommands, WrongStoredTypeIsAConversionError) {
  struct Case {
    const char* update;
    const char* error;
  };
  const Case cases[] = {
      {"UPDATE history SET duration_ms = 'abc'", "Invalid column type Text at index: 8, name: duration_ms"},
      {"UPDATE history SET duration_ms = 1.5", "Invalid column type Real at index: 8, name: duration_ms"},
      {"UPDATE history SET translated_text = x'07'", "Invalid column type Blob at index: 2, name: translated_text"},
      {"UPDATE history SET output_text = x'00'", "Invalid column type Blob at index: 3, name: output_text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    test::TestApp app;
    insert(app, {entry("a", "2026-01-01T00:00:01Z", "one")});
    {
      auto g = app.lock();
      ASSERT_TRUE(g->exec(c.update));
    }
    auto r = app.call("get_history", {{"offset", 0}, {"limit", 1}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace orevani
