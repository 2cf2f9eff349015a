#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace orevani {
namespace {

TEST(Logging, LineCarriesDateTimeTargetLevelAndMessage) {
  log::Capture capture;
  log::warn("taliro_lib::db", "値: {}", 42);
  log::trace("taliro_lib", "細部");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[taliro_lib::db\]\[WARN\] 値: 42)")))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[taliro_lib][TRACE] 細部"));
}

TEST(Logging, FilesRotateAtFortyThousandBytes) {
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir.path(), /*to_stdout=*/false));
  const std::string filler(200, 'x');
  for (int i = 0; i < 400; ++i) log::info("taliro_lib", "{}", filler);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_LE(std::filesystem::file_size(e.path()), 40'000u) << e.path();
  }
  EXPECT_GE(files, 2u);
  log::detach_all();
}

}  // namespace
}  // namespace orevani
