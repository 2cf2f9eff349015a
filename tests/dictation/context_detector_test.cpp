#include "dictation/dictation.h"

#include <gtest/gtest.h>

namespace orevani {
namespace {

TEST(ChooseCategory, PatternsKeywordsAndTheBrowserRule) {
  const std::vector<CategoryMatchRule> rules = {
      {"email", true, {"thunderbird"}, {"gmail"}},
      {"off", false, {"editor"}, {"docs"}},
      {"chat", true, {"Slack", "team"}, {"slack"}},
      {"browser", true, {"firefox"}, {"never"}},
      {"notes", true, {"obsidian"}, {"Notion"}},
      {"any", true, {""}, {}},
  };
  struct Case {
    const char* name;
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"SLACK", "", "chat"},                        // case-insensitive
      {"msteams", "", "chat"},                      // substring
      {"firefox-esr", "My NOTION page", "notes"},   // keyword in another letter case
      {"firefox", "Gmail - Inbox", "email"},        // a category before the browser one
      {"firefox", "", "browser"},                   // no title: keywords not tested
      {"firefox", "never mind", "browser"},         // the browser's own keywords never count
      {"firefox", "google docs", "browser"},        // disabled categories never chosen
      {"editor", "", "any"},                        // disabled by pattern; the empty pattern matches
      {"unknown", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_category(c.name, c.title, rules), c.expected) << c.name << "/" << c.title;
}

}  // namespace
}  // namespace orevani
