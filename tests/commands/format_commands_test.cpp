#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/test_app.h"

namespace orevani {
namespace {

using Strings = std::vector<std::string>;

Json add_args(const std::string& name, const Strings& patterns = {}, const Strings& keywords = {},
              const std::string& prompt = "") {
  return {{"name", name}, {"processPatterns", patterns}, {"browserKeywords", keywords}, {"formatPrompt", prompt}};
}

Json list(test::TestApp& app) {
  auto r = app.call("list_format_categories");
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json());
}

Json find(test::TestApp& app, const std::string& id) {
  for (const auto& c : list(app))
    if (c["id"] == id) return c;
  return Json();
}

std::optional<std::string> column(test::TestApp& app, const std::string& col, const std::string& id) {
  auto g = app.lock();
  auto s = g->prepare("SELECT " + col + " FROM format_categories WHERE id = ?1");
  s->bind(1, id);
  if (!*s->step()) return "<no row>";
  return s->optional_text(0);
}

Strings ids_in_order(test::TestApp& app) {
  Strings out;
  for (const auto& c : list(app)) out.push_back(c["id"].get<std::string>());
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const Json kNineNulls = Json::parse(
    R"({"transcriptionMode":null,"onlineModel":null,"offlineModel":null,"translationEnabled":null,)"
    R"("translationMode":null,"onlineTranslationModel":null,"offlineTranslationModel":null,"outputLanguage":null,"icon":null})");

TEST(FormatCommands, DefaultsListInOrderWithNullOverrides) {
  test::TestApp app;
  EXPECT_EQ(ids_in_order(app), (Strings{"email", "chat", "notes", "code", "browser"}));
  for (const auto& c : list(app)) {
    ASSERT_TRUE(c.contains("overrides"));
    EXPECT_TRUE(c["overrides"].is_null());
  }
}

TEST(FormatCommands, AddAppendsAfterTheHighestSortOrder) {
  test::TestApp app;
  auto added = app.call("add_format_category", add_args("  仕事  ", {"slack", "ターミナル"}, {}, "丁寧に"));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ((*added)["sortOrder"], 6);
  EXPECT_EQ((*added)["name"], "  仕事  ");
  EXPECT_EQ((*added)["enabled"], true);
  EXPECT_TRUE((*added)["overrides"].is_null());
  EXPECT_EQ(find(app, (*added)["id"]), *added);
  const std::string id = (*added)["id"];
  EXPECT_EQ(column(app, "process_patterns", id), R"(["slack","ターミナル"])");
  EXPECT_EQ(column(app, "browser_keywords", id), "[]");
  EXPECT_EQ(column(app, "overrides", id), std::nullopt);

  ASSERT_TRUE(app.call("delete_format_category", {{"id", id}}));
  EXPECT_EQ((*app.call("add_format_category", add_args("again")))["sortOrder"], 6);

  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DELETE FROM format_categories"));
  }
  EXPECT_EQ(list(app), Json::array());
  EXPECT_EQ((*app.call("add_format_category", add_args("first")))["sortOrder"], 1);
}

TEST(FormatCommands, ValidationMessagesInOrder) {
  const Strings fifty(50, "p"), fifty_one(51, "p"), long_item{std::string(201, 'x')};
  struct Case {
    const char* what;
    Json args;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases{
      {"blank name", add_args("   "), "カテゴリ名を入力してください"},
      {"ideographic space name", add_args("\u3000"), "カテゴリ名を入力してください"},
      {"blank name wins over a long prompt", add_args(" ", {}, {}, std::string(2001, 'a')), "カテゴリ名を入力してください"},
      {"100 Japanese characters", add_args(repeat("名", 100)), std::nullopt},
      {"101 characters", add_args(repeat("名", 101)), "カテゴリ名は100文字以内で入力してください"},
      {"surrounding space counts", add_args(" " + repeat("名", 99) + " "), "カテゴリ名は100文字以内で入力してください"},
      {"2000-character prompt", add_args("n", {}, {}, repeat("文", 2000)), std::nullopt},
      {"2001-character prompt", add_args("n", {}, {}, repeat("文", 2001)),
       "フォーマットプロンプトは2000文字以内で入力してください"},
      {"50 patterns and keywords", add_args("n", fifty, fifty), std::nullopt},
      {"51 patterns before a long keyword", add_args("n", fifty_one, long_item),
       "プロセスパターンは50件以内で設定してください"},
      {"51 keywords before a long pattern", add_args("n", long_item, fifty_one),
       "ブラウザキーワードは50件以内で設定してください"},
      {"long pattern", add_args("n", {"ok", std::string(201, 'x')}, long_item),
       "プロセスパターンは1件200文字以内で入力してください"},
      {"long keyword", add_args("n", {std::string(200, 'x')}, long_item),
       "ブラウザキーワードは1件200文字以内で入力してください"},
      {"empty and duplicate entries pass", add_args("n", {"", "", "a", "a"}, {""}), std::nullopt},
  };
  for (const auto& c : cases) {
    test::TestApp app;
    auto r = app.call("add_format_category", c.args);
    if (c.message) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.message) << c.what;
      EXPECT_EQ(list(app).size(), 5u) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    }
    // The update runs the same checks on the record.
    Json record = find(app, "email");
    record["name"] = c.args["name"];
    record["processPatterns"] = c.args["processPatterns"];
    record["browserKeywords"] = c.args["browserKeywords"];
    record["formatPrompt"] = c.args["formatPrompt"];
    auto u = app.call("update_format_category", {{"category", record}});
    if (c.message) EXPECT_EQ(u.error(), *c.message) << c.what;
    else EXPECT_TRUE(u.has_value()) << c.what;
  }
}

TEST(FormatCommands, UpdateWritesFieldsButNotPositionOrCreationTime) {
  test::TestApp app;
  const Json before = find(app, "chat");
  Json changed = before;
  changed["name"] = " Chat apps ";
  changed["enabled"] = false;
  changed["processPatterns"] = Strings{"discord"};
  changed["browserKeywords"] = Strings{};
  changed["formatPrompt"] = "短く";
  changed["sortOrder"] = 99;
  changed["createdAt"] = "1999-01-01T00:00:00Z";
  auto r = app.call("update_format_category", {{"category", changed}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  Json expected = changed;
  expected["sortOrder"] = before["sortOrder"];
  expected["createdAt"] = before["createdAt"];
  EXPECT_EQ(find(app, "chat"), expected);
  EXPECT_EQ(column(app, "enabled", "chat"), "0");

  const Json all = list(app);
  changed["id"] = "no-such-id";
  EXPECT_TRUE(app.call("update_format_category", {{"category", changed}}).has_value());
  EXPECT_EQ(list(app), all);
}

TEST(FormatCommands, OverridesRoundTripWithNullForEveryAbsentOverride) {
  test::TestApp app;
  Json record = find(app, "code");

  record["overrides"] = Json::parse(R"({"translationEnabled":false,"icon":"terminal","unknown":1})");
  ASSERT_TRUE(app.call("update_format_category", {{"category", record}}));
  Json expected = kNineNulls;
  expected["translationEnabled"] = false;
  expected["icon"] = "terminal";
  EXPECT_EQ(find(app, "code")["overrides"], expected);
  EXPECT_EQ(column(app, "overrides", "code"), json_text(expected));

  record["overrides"] = kNineNulls;
  ASSERT_TRUE(app.call("update_format_category", {{"category", record}}));
  EXPECT_EQ(find(app, "code")["overrides"], kNineNulls);
  EXPECT_EQ(column(app, "overrides", "code"), json_text(kNineNulls));

  record["overrides"] = nullptr;
  ASSERT_TRUE(app.call("update_format_category", {{"category", record}}));
  EXPECT_EQ(column(app, "overrides", "code"), std::nullopt);

  record["overrides"] = kNineNulls;
  ASSERT_TRUE(app.call("update_format_category", {{"category", record}}));
  record.erase("overrides");
  ASSERT_TRUE(app.call("update_format_category", {{"category", record}}));
  EXPECT_EQ(column(app, "overrides", "code"), std::nullopt);
  EXPECT_TRUE(find(app, "code")["overrides"].is_null());
}

TEST(FormatCommands, UnreadableStoredJsonReadsAsEmptyListOrNullOverrides) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec(
        "UPDATE format_categories SET process_patterns = 'not json', browser_keywords = '[1,\"a\"]', "
        "overrides = '{bad' WHERE id = 'email';"
        "UPDATE format_categories SET process_patterns = '{\"a\":1}', "
        "overrides = '{\"translationEnabled\":\"yes\"}' WHERE id = 'chat';"
        "UPDATE format_categories SET overrides = '[]', enabled = 7 WHERE id = 'notes';"));
  }
  const Json email = find(app, "email"), chat = find(app, "chat"), notes = find(app, "notes");
  EXPECT_EQ(email["processPatterns"], Json::array());
  EXPECT_EQ(email["browserKeywords"], Json::array());
  EXPECT_TRUE(email["overrides"].is_null());
  EXPECT_EQ(chat["processPatterns"], Json::array());
  EXPECT_TRUE(chat["overrides"].is_null());
  EXPECT_TRUE(notes["overrides"].is_null());
  EXPECT_EQ(notes["enabled"], true);
}

TEST(FormatCommands, BadColumnFailsTheWholeLoad) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("UPDATE format_categories SET sort_order = 4294967296 WHERE id = 'notes'"));
  }
  EXPECT_EQ(app.call("list_format_categories").error(), "Integer 4294967296 is out of range at index 7");
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("UPDATE format_categories SET sort_order = 1, overrides = x'03' WHERE id = 'notes'"));
  }
  auto r = app.call("list_format_categories");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Invalid column type Blob at index: 6, name: overrides");
}

TEST(FormatCommands, Reorder) {
  test::TestApp app;
  EXPECT_TRUE(app.call("reorder_format_categories", {{"orderedIds", Strings{}}}).has_value());
  EXPECT_EQ(ids_in_order(app), (Strings{"email", "chat", "notes", "code", "browser"}));

  ASSERT_TRUE(app.call("reorder_format_categories", {{"orderedIds", Strings{"browser", "ghost", "code", "email"}}}));
  auto order = [&](const std::string& id) { return find(app, id)["sortOrder"].get<int>(); };
  EXPECT_EQ(order("browser"), 1);
  EXPECT_EQ(order("code"), 3);   // "ghost" used up position 2
  EXPECT_EQ(order("email"), 4);
  EXPECT_EQ(order("chat"), 2);   // not listed: keeps its old position
  ASSERT_TRUE(app.call("reorder_format_categories", {{"orderedIds", Strings{"notes", "chat", "notes"}}}));
  EXPECT_EQ(order("notes"), 3);  // the last occurrence wins
}

TEST(FormatCommands, DeleteAnyIdIncludingDefaults) {
  test::TestApp app;
  ASSERT_TRUE(app.call("delete_format_category", {{"id", "browser"}}));
  ASSERT_TRUE(app.call("delete_format_category", {{"id", "browser"}}));
  EXPECT_EQ(ids_in_order(app), (Strings{"email", "chat", "notes", "code"}));
}

TEST(FormatCommands, DatabaseFailuresAnswerTheDatabaseText) {
  test::TestApp app;
  const Json record = find(app, "email");
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DROP TABLE format_categories"));
  }
  const std::string text = "no such table: format_categories";
  EXPECT_EQ(app.call("list_format_categories").error(), text);
  EXPECT_EQ(app.call("add_format_category", add_args("n")).error(), text);  // the max query's failure is dropped
  EXPECT_EQ(app.call("update_format_category", {{"category", record}}).error(), text);
  EXPECT_EQ(app.call("delete_format_category", {{"id", "x"}}).error(), text);
  EXPECT_EQ(app.call("reorder_format_categories", {{"orderedIds", Strings{"a"}}}).error(), text);
}

}  // namespace
}  // namespace orevani
