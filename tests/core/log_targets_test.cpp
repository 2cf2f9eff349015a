#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orevani {
namespace {

// A target spelled at a call drifts from the one the log's readers filter on (one letter is
// enough), so every target is a constant of core/log_targets.h and no source spells one.
TEST(LogTargets, OnlyTheTargetHeaderSpellsATarget) {
  const std::filesystem::path src = std::filesystem::path(OREVANI_SOURCE_DIR) / "src";
  const std::filesystem::path header = src / "core" / "log_targets.h";
  ASSERT_TRUE(std::filesystem::exists(header));
  std::string offenders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || entry.path() == header) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (line.find("\"taliro_lib") != std::string::npos)
        offenders += entry.path().lexically_relative(src).string() + ":" + std::to_string(number) + "\n";
  }
  EXPECT_TRUE(offenders.empty()) << "log targets spelled outside core/log_targets.h:\n" << offenders;
}

}  // namespace
}  // namespace orevani
