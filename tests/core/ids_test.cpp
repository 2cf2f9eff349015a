#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/ids.h"

namespace orevani {
namespace {

TEST(Timestamp, FormatsCalendarDates) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951782400 - 1, "2000-02-28T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // 2000 is a leap year
      {4107456000, "2100-02-28T00:00:00Z"},
      {4107456000 + 86400, "2100-03-01T00:00:00Z"},  // 2100 is not
      {1797287793, "2026-12-14T22:36:33Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(format_timestamp(s), text) << s;
}

TEST(Timestamp, CurrentHasTheFixedShape) {
  EXPECT_TRUE(std::regex_match(current_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(RecordId, IsVersion4AndDoesNotRepeat) {
  std::set<std::string> seen;
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 2000; ++i) {
    const auto id = new_record_id();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    ASSERT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
}  // namespace orevani
