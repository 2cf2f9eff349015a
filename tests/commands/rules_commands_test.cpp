#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_app.h"

namespace orevani {
namespace {

Json add_rule(test::TestApp& app, const std::string& content) {
  auto r = app.call("add_rule", {{"content", content}});
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json());
}

std::vector<int> orders(test::TestApp& app) {
  std::vector<int> out;
  const Json rules = *app.call("list_rules");
  for (const auto& r : rules) out.push_back(r["sortOrder"].get<int>());
  return out;
}

TEST(RulesCommands, SortOrdersFollowTheHighest) {
  test::TestApp app;
  EXPECT_EQ(*app.call("list_rules"), Json::array());
  const Json first = add_rule(app, "一つ目");
  EXPECT_EQ(first["sortOrder"], 1);
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  const Json second = add_rule(app, "二つ目");
  const Json third = add_rule(app, "三つ目");
  EXPECT_EQ(orders(app), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ((*app.call("list_rules"))[2], third);

  ASSERT_TRUE(app.call("delete_rule", {{"id", second["id"]}}));  // a gap in the middle stays
  EXPECT_EQ(orders(app), (std::vector<int>{1, 3}));
  ASSERT_TRUE(app.call("delete_rule", {{"id", third["id"]}}));  // the highest is reused
  EXPECT_EQ(add_rule(app, "x")["sortOrder"], 2);

  ASSERT_TRUE(app.call("clear_rules"));
  ASSERT_TRUE(app.call("clear_rules"));
  EXPECT_EQ(add_rule(app, "again")["sortOrder"], 1);
  EXPECT_TRUE(app.call("delete_rule", {{"id", "missing"}}));
}

TEST(RulesCommands, ContentIsKeptAsSentUpToOneThousandCharacters) {
  test::TestApp app;
  std::string jp1000;
  for (int i = 0; i < 1000; ++i) jp1000 += "規";
  for (const std::string& content : {std::string(), std::string("   "), std::string("  spaced  "), jp1000})
    EXPECT_EQ(add_rule(app, content)["content"], content);
  for (const std::string& content : {jp1000 + "規", std::string(1001, 'a')}) {
    auto r = app.call("add_rule", {{"content", content}});
    EXPECT_EQ(r.error(), "ルールは1000文字以内で入力してください");
  }
  EXPECT_EQ(app.call("list_rules")->size(), 4u);
}

TEST(RulesCommands, FailingMaximumQueryFailsTheAdd) {
  test::TestApp app;
  add_rule(app, "a");
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("UPDATE prompt_rules SET sort_order = 2147483647"));
  }
  auto r = app.call("add_rule", {{"content", "b"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Integer 2147483648 is out of range at index 0");
  auto g = app.lock();
  EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM prompt_rules"), 1);
}

TEST(RulesCommands, DatabaseFailuresAnswerTheDatabaseText) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DROP TABLE prompt_rules"));
  }
  EXPECT_EQ(app.call("list_rules").error(), "no such table: prompt_rules");
  EXPECT_EQ(app.call("add_rule", {{"content", "x"}}).error(), "no such table: prompt_rules");
  EXPECT_EQ(app.call("delete_rule", {{"id", "x"}}).error(), "no such table: prompt_rules");
  EXPECT_EQ(app.call("clear_rules").error(), "no such table: prompt_rules");
}

}  // namespace
}  // namespace orevani
