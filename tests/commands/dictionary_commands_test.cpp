#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "db/dictionary_repository.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
const std::string kBom = "\xEF\xBB\xBF";

Pairs pairs_of(const Json& list) {
  Pairs out;
  for (const auto& e : list) out.emplace_back(e["reading"].get<std::string>(), e["display"].get<std::string>());
  return out;
}

Pairs stored(test::TestApp& app) {
  auto g = app.lock();
  auto entries = db::load_dictionary_entries(g.conn());
  Pairs out;
  for (const auto& e : *entries) out.emplace_back(e.reading, e.display);
  return out;
}

void add(test::TestApp& app, const Pairs& pairs) {
  for (const auto& [r, d] : pairs) ASSERT_TRUE(app.call("add_dictionary_entry", {{"reading", r}, {"display", d}}));
}

ipc::CommandOutput import(test::TestApp& app, const std::string& csv, const std::string& mode) {
  return app.call("import_dictionary_csv", {{"csvContent", csv}, {"mode", mode}});
}

TEST(DictionaryCommands, AddListDeleteClear) {
  test::TestApp app;
  auto added = app.call("add_dictionary_entry", {{"reading", " くらうど "}, {"display", "Cloud"}});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ((*added)["reading"], " くらうど ");  // stored unchanged
  EXPECT_EQ((*added)["id"].get<std::string>().size(), 36u);
  add(app, {{" くらうど ", "Cloud 2"}});  // the same reading again is a second entry
  auto list = app.call("list_dictionary");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], *added);

  EXPECT_TRUE(app.call("delete_dictionary_entry", {{"id", (*added)["id"]}}));
  EXPECT_TRUE(app.call("delete_dictionary_entry", {{"id", "no-such-id"}}));
  EXPECT_EQ(stored(app), (Pairs{{" くらうど ", "Cloud 2"}}));
  EXPECT_TRUE(app.call("clear_dictionary"));
  EXPECT_TRUE(app.call("clear_dictionary"));
  EXPECT_TRUE(stored(app).empty());
}

TEST(DictionaryCommands, AddChecksReadingThenDisplayLength) {
  test::TestApp app;
  std::string jp256;
  for (int i = 0; i < 256; ++i) jp256 += "字";
  EXPECT_TRUE(app.call("add_dictionary_entry", {{"reading", jp256}, {"display", jp256}}));
  auto r = app.call("add_dictionary_entry", {{"reading", jp256 + "字"}, {"display", jp256 + "字"}});
  EXPECT_EQ(r.error(), "読みは256文字以内で入力してください");
  r = app.call("add_dictionary_entry", {{"reading", "a"}, {"display", std::string(257, 'x')}});
  EXPECT_EQ(r.error(), "表記は256文字以内で入力してください");
  EXPECT_EQ(stored(app).size(), 1u);
}

TEST(DictionaryCommands, ExportBytes) {
  test::TestApp app;
  EXPECT_EQ(*app.call("export_dictionary_csv"), kBom + "reading,display\n");
  add(app, {{"plain", "text"}, {"quote", "say \"hi\", then"}, {"cr", "a\rb"}, {"multi\nline", "x"}});
  EXPECT_EQ(*app.call("export_dictionary_csv"),
            kBom + "reading,display\nplain,text\nquote,\"say \"\"hi\"\", then\"\ncr,a\rb\n\"multi\nline\",x\n");
}

TEST(DictionaryCommands, ExportImportsBackIntoAnEmptyDictionary) {
  const Pairs original{{"plain", "text"},         {"quote", "say \"hi\", then"}, {"a,b", "c"},
                       {"multi\nline", "x\r\ny"}, {"\"lead", "trail\""},         {"日本語", "に,ほん"}};
  for (const char* mode : {"skip", "overwrite"}) {
    test::TestApp app;
    add(app, original);
    const std::string csv = app.call("export_dictionary_csv")->get<std::string>();
    ASSERT_TRUE(app.call("clear_dictionary"));
    auto r = import(app, csv, mode);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(pairs_of(*r), original) << mode;
    EXPECT_EQ(stored(app), original) << mode;
  }
}

TEST(DictionaryCommands, ImportLineHandling) {
  struct Case {
    const char* name;
    std::string csv;
    Pairs inserted;
  };
  const std::vector<Case> cases{
      {"header only, no data", "reading,display", {}},
      {"first line is always the header", "a,b\n", {}},
      {"header content is never read", "\"unclosed\nc,d\n", {{"c", "d"}}},
      {"CRLF and surrounding space", "h\r\n  くも , 雲 \r\n", {{"くも", "雲"}}},
      {"ideographic space trimmed", "h\n\u3000あ\u3000,\u3000亜\u3000\n", {{"あ", "亜"}}},
      {"split at the first comma", "h\na,b,c\n", {{"a", "b,c"}}},
      {"comma at the edges, no comma, empty parts", "h\n,x\ny,\nnocomma\n , \nok,1", {{"ok", "1"}}},
      {"blank lines passed over", "h\n\n   \nk,v\n\n", {{"k", "v"}}},
      {"quotes inside an unquoted field stay", "h\nsay\"x\",y\"z\n", {{"say\"x\"", "y\"z"}}},
      {"an unclosed quote is plain text", "h\n\"open,rest\nnext,line\n", {{"\"open", "rest"}, {"next", "line"}}},
      {"junk after a closing quote is plain text", "h\n\"a\"b,c\n", {{"\"a\"b", "c"}}},
      {"quoted fields keep their inner spaces", "h\n\" a \",\" b \"\n", {{" a ", " b "}}},
      {"quoted empty field is passed over", "h\n\"\",x\n", {}},
  };
  for (const auto& c : cases) {
    test::TestApp app;
    auto r = import(app, c.csv, "skip");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(pairs_of(*r), c.inserted) << c.name;
    EXPECT_EQ(stored(app), c.inserted) << c.name;
  }
}

TEST(DictionaryCommands, ImportFieldLengthLimit) {
  test::TestApp app;
  log::Capture logs;
  std::string r256, r257;
  for (int i = 0; i < 256; ++i) r256 += "読";
  r257 = r256 + "読";
  // Then a file's worth of huge lines: the log names a few, cut, and counts the rest.
  std::string huge;
  for (int i = 0; i < 20; ++i) huge += std::string(100'000, static_cast<char>('a' + i)) + ",x\n";
  auto r = import(app, "h\n" + r256 + ",ok\n" + r257 + ",long\nshort," + std::string(257, 'd') + "\n" + huge, "skip");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(pairs_of(*r), (Pairs{{r256, "ok"}}));
  const std::string skipped = "[WARN] フィールドが256文字を超えるためスキップ: ";
  std::vector<std::string> named;
  for (const auto& line : logs.lines()) {
    EXPECT_LT(line.size(), 1000u);
    if (const auto at = line.find(skipped); at != std::string::npos) named.push_back(line.substr(at + skipped.size()));
  }
  EXPECT_EQ(named, (std::vector<std::string>{std::string(take_chars(r257, 200)) + "…", "short",
                                             std::string(200, 'a') + "…", std::string(200, 'b') + "…",
                                             std::string(200, 'c') + "…"}));
  EXPECT_TRUE(logs.contains("[WARN] フィールドが256文字を超えるため、ほかに17行をスキップしました"));
}

TEST(DictionaryCommands, ImportSkipAndOverwriteModes) {
  {
    test::TestApp app;
    add(app, {{"a", "old"}, {"a", "old2"}, {"b", "keep"}});
    log::Capture logs;
    auto r = import(app, "h\na,new\nc,first\nc,second\n", "skip");
    EXPECT_EQ(pairs_of(*r), (Pairs{{"c", "first"}}));
    EXPECT_EQ(stored(app), (Pairs{{"a", "old"}, {"a", "old2"}, {"b", "keep"}, {"c", "first"}}));
    EXPECT_TRUE(logs.contains("[DEBUG] 既存エントリをスキップ: a"));
  }
  {
    test::TestApp app;
    add(app, {{"a", "old"}, {"a", "old2"}, {"b", "keep"}, {"A", "case counts"}});
    auto r = import(app, "h\na,new\nc,first\nc,second\n", "overwrite");
    EXPECT_EQ(pairs_of(*r), (Pairs{{"a", "new"}, {"c", "first"}, {"c", "second"}}));
    auto s = stored(app);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (Pairs{{"A", "case counts"}, {"a", "new"}, {"b", "keep"}, {"c", "second"}}));
  }
}

TEST(DictionaryCommands, ImportStopsAfterTenThousandCountedLines) {
  test::TestApp app;
  log::Capture logs;
  std::string csv = "reading,display\n";
  for (int i = 1; i <= 10001; ++i) {
    csv += "r" + std::to_string(i) + ",d\n";
    if (i % 1000 == 0) csv += "\n  \n";  // blank lines do not count
  }
  auto r = import(app, csv, "skip");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 10000u);
  EXPECT_EQ(r->back()["reading"], "r10000");
  EXPECT_TRUE(logs.contains("[WARN] インポート上限(10000行)を超えたため、残りの行をスキップします"));
  auto g = app.lock();
  EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM user_dictionary"), 10000);
}

TEST(DictionaryCommands, ImportRefusesUnknownModesBeforeTouchingAnything) {
  for (const std::string mode : {"Skip", "", "overwrite ", "merge"}) {
    test::TestApp app;
    add(app, {{"a", "b"}});
    auto r = import(app, "h\na,new\n", mode);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "無効なインポートモード: " + mode);
    EXPECT_EQ(stored(app), (Pairs{{"a", "b"}}));
  }
}

TEST(DictionaryCommands, FailedImportLosesNothing) {
  for (const char* mode : {"skip", "overwrite"}) {
    test::TestApp app;
    add(app, {{"a", "old"}, {"b", "old"}});
    {
      auto g = app.lock();
      ASSERT_TRUE(g->exec(
          "CREATE TRIGGER refuse BEFORE INSERT ON user_dictionary WHEN NEW.reading = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"));
    }
    auto r = import(app, "h\nc,new\na,new\nbad,x\nd,new\n", mode);
    ASSERT_FALSE(r.has_value()) << mode;
    EXPECT_EQ(r.error(), "refused by trigger");
    EXPECT_EQ(stored(app), (Pairs{{"a", "old"}, {"b", "old"}})) << mode;
    // The connection is usable afterwards (no transaction left open).
    {
      auto g = app.lock();
      EXPECT_FALSE(g->in_transaction());
      ASSERT_TRUE(g->exec("DROP TRIGGER refuse"));
    }
    // Nothing of the failed import is carried into the next one.
    auto next = import(app, "h\nbad,ok\n", mode);
    ASSERT_TRUE(next.has_value()) << mode << ": " << next.error();
    EXPECT_EQ(pairs_of(*next), (Pairs{{"bad", "ok"}})) << mode;
    EXPECT_EQ(stored(app), (Pairs{{"a", "old"}, {"b", "old"}, {"bad", "ok"}})) << mode;
  }
}

TEST(DictionaryCommands, ImportLooksReadingsUpThroughAnIndex) {
  test::TestApp app;
  auto g = app.lock();
  for (const char* sql : {"EXPLAIN QUERY PLAN SELECT 1 FROM user_dictionary WHERE reading = 'a' LIMIT 1",
                          "EXPLAIN QUERY PLAN DELETE FROM user_dictionary WHERE reading = 'a'"}) {
    auto plan = g->prepare(sql);
    ASSERT_TRUE(plan);
    std::string detail;
    while (plan->step().value_or(false)) detail += plan->text(3) + "\n";
    EXPECT_NE(detail.find("USING"), std::string::npos) << sql << ": " << detail;
    EXPECT_EQ(detail.find("SCAN"), std::string::npos) << sql << ": " << detail;
  }
}

TEST(DictionaryCommands, DatabaseFailuresAnswerTheDatabaseText) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DROP TABLE user_dictionary"));
  }
  for (const char* name : {"list_dictionary", "clear_dictionary", "export_dictionary_csv"})
    EXPECT_EQ(app.call(name).error(), "no such table: user_dictionary") << name;
  EXPECT_EQ(import(app, "h\na,b\n", "overwrite").error(), "no such table: user_dictionary");
}

}  // namespace
}  // namespace orevani
