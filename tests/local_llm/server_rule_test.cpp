#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "local_llm/local_llm.h"
#include "services/settings_service.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

// Read one by one, the keys must be the stored ones: formatting is stored under "format_enabled".
TEST(LocalServerRule, LocalServerIsNeededOnlyForAnOfflineStepThatIsOn) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> stored;
    bool needed;
  } cases[] = {
      {{}, false},
      {{{"translation_enabled", "true"}, {"translation_mode", R"("offline")"}}, true},
      {{{"translation_enabled", "true"}, {"translation_mode", R"("online")"}}, false},
      {{{"translation_enabled", "false"}, {"translation_mode", R"("offline")"}}, false},
      {{{"translation_enabled", R"("true")"}, {"translation_mode", R"("offline")"}}, false},
      {{{"translation_enabled", "true"}, {"translation_mode", R"("Offline")"}}, false},
      {{{"format_enabled", "true"}, {"output_rules_mode", R"("offline")"}}, true},
      {{{"output_rules_enabled", "true"}, {"output_rules_mode", R"("offline")"}}, false},
      {{{"format_enabled", "true"}, {"translation_mode", R"("offline")"}}, false},
      {{{"translation_enabled", "true"}, {"output_rules_mode", R"("offline")"}}, false},
  };
  for (const auto& c : cases) {
    test::TestApp app;
    auto g = app.lock();
    std::string what;
    for (const auto& [key, value] : c.stored) {
      ASSERT_TRUE(settings::save_setting(g.conn(), key, value));
      what += std::string(key) + "=" + value + " ";
    }
    EXPECT_EQ(needs_ollama(g.conn()), c.needed) << what;
  }
}

}  // namespace
}  // namespace orevani
