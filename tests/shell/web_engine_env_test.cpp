#include "shell/web_engine_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// Each variable is set unless the user has set it: a value the user set stays, and only what was
// set here is kept from the programs started for the user.
TEST(WebEngineEnvironment, SetsEachVariableUnlessTheUserHasAndNamesOnlyWhatItSet) {
  struct Case {
    const char* name;
    const char* users;  // the user's own value, or none
    const char* expected;
  } cases[] = {
      {"WEBKIT_DISABLE_COMPOSITING_MODE", nullptr, "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "0", "0"},
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD130", "/dev/dri/renderD130"},
      {"JSC_useDFGJIT", nullptr, "false"},
      {"JSC_useFTLJIT", "true", "true"},
      // GDK would probe GL visuals at start and keep the GL driver mapped.
      {"GDK_GL", nullptr, "disable"},
  };
  const auto settings = web_engine_environment("/dev/dri");
  EXPECT_EQ(settings.size(), std::size(cases));
  for (const auto& s : settings) unsetenv(s.name.c_str());
  for (const auto& c : cases)
    if (c.users) setenv(c.name, c.users, 1);

  // The list is the process's own: what this call added is what follows the names already there.
  const auto earlier = web_engine_variables_set().size();
  apply_web_engine_environment();

  const auto all = web_engine_variables_set();
  ASSERT_GE(all.size(), earlier);
  const std::vector<std::string> set(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* value = std::getenv(c.name);
    EXPECT_STREQ(value ? value : "(unset)", c.expected);
    EXPECT_EQ(std::ranges::count(set, std::string(c.name)), c.users ? 0 : 1);
  }
  EXPECT_EQ(set.size(), static_cast<std::size_t>(std::ranges::count_if(cases, [](const Case& c) { return !c.users; })));
  for (const auto& c : cases) unsetenv(c.name);
}

}  // namespace
}  // namespace orevani::shell
