#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/xdg_autostart.h"
#include "testing/temp_dir.h"

namespace orevani::platform {
namespace {

TEST(XdgAutostart, EntryRunsTheExecutableWithAutostartedAndGoesAway) {
  test::TempDir dir;
  XdgAutostart autostart(dir.path(), "/opt/My Apps/orevani");
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "com.Orevani.app.desktop");
  std::stringstream text;
  text << std::ifstream(autostart.entry_path()).rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/My Apps/orevani\" --autostarted\n"), std::string::npos) << text.str();
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // already gone is fine
}

TEST(XdgAutostart, ExecArgumentsAreQuoted) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/orevani"), "/usr/bin/orevani");
  EXPECT_EQ(desktop_exec_quote("/a b/$x`y\"z\\"), "\"/a b/\\$x\\`y\\\"z\\\\\"");
  EXPECT_EQ(desktop_exec_quote("/a%b"), "\"/a%%b\"");
}

}  // namespace
}  // namespace orevani::platform
