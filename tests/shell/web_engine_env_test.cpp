#include "shell/web_engine_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "testing/temp_dir.h"

namespace orevani::shell {
namespace {

namespace fs = std::filesystem;

std::string render_device(const fs::path& dri_dir) {
  for (const auto& s : web_engine_environment(dri_dir)) {
    if (s.name == "WEBKIT_WEB_RENDER_DEVICE_FILE") return s.value;
  }
  return "(unset)";
}

// WebKit opens a GL display to learn this path when it is not given, so it is always given.
TEST(WebEngineEnvironment, NamesTheFirstRenderNodeOrAPathNothingOpens) {
  test::TempDir tmp;
  struct Case {
    std::vector<std::string> entries;
    std::string expected;  // a name in the case's directory, or an absolute path
  } cases[] = {
      {{"card0", "renderD129", "renderD128"}, "renderD128"},
      {{"renderD1000", "renderD999"}, "renderD999"},
      {{"card0", "by-path"}, "/dev/null"},
      {{}, "/dev/null"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = tmp / std::to_string(n++);
    fs::create_directories(dir);
    for (const auto& e : c.entries) std::ofstream(dir / e).put('x');
    const std::string expected = c.expected.starts_with('/') ? c.expected : (dir / c.expected).string();
    EXPECT_EQ(render_device(dir), expected) << dir;
  }
  EXPECT_EQ(render_device(tmp / "missing"), "/dev/null");
}

// A value the user set stays, and only what was set here is kept from the programs started for
// the user.
TEST(WebEngineEnvironment, KeepsTheUsersValuesAndNamesOnlyWhatItSet) {
  const auto settings = web_engine_environment("/dev/dri");
  for (const auto& s : settings) unsetenv(s.name.c_str());
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);

  apply_web_engine_environment();

  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  const auto set = web_engine_variables_set();
  EXPECT_EQ(set.size(), settings.size() - 1);
  EXPECT_EQ(std::ranges::count(set, std::string("WEBKIT_DISABLE_DMABUF_RENDERER")), 0);
  EXPECT_EQ(std::ranges::count(set, std::string("WEBKIT_DISABLE_COMPOSITING_MODE")), 1);
  for (const auto& s : settings) unsetenv(s.name.c_str());
}

}  // namespace
}  // namespace orevani::shell
