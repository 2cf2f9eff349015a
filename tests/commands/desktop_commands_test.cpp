#include <gtest/gtest.h>

#include "testing/desktop_fixture.h"

namespace orevani {
namespace {

struct DesktopCommands : test::DesktopFixture {
  DesktopCommands() {
    app.ctx.widget = std::shared_ptr<overlay::WidgetWindow>(&widget, [](overlay::WidgetWindow*) {});
    app.ctx.tray = std::shared_ptr<tray::Tray>(tray.get(), [](tray::Tray*) {});
  }
};

TEST_F(DesktopCommands, WidgetCommandsAnswerNullAfterActing) {
  EXPECT_EQ(*app.call("set_widget_visible", {{"visible", true}}), nullptr);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"move_window widget 860 864", "set_always_on_top widget",
                                                  "show_window widget"}));
  EXPECT_EQ(*app.call("set_widget_visible", {{"visible", false}}), nullptr);
  EXPECT_EQ(host.calls.back(), "hide_window widget");
  EXPECT_EQ(*app.call("save_widget_position", {{"x", -5}, {"y", 5000}}), nullptr);
  EXPECT_EQ(stored("widget_position_x"), "60");
  EXPECT_EQ(stored("widget_position_y"), "1020");
  EXPECT_EQ(*app.call("is_cursor_over_widget_bar"), true);
  EXPECT_EQ(stored("widget_display_preset"), "(none)");  // visibility writes no setting
}

TEST_F(DesktopCommands, TrayLanguageFollowsTheStoredLanguageNotTheArgument) {
  EXPECT_EQ(*app.call("update_tray_language", {{"language", "en"}}), nullptr);
  EXPECT_EQ(host.last_tray_menu().back().label, "終了");
  store("language", "\"en\"");
  EXPECT_EQ(*app.call("rebuild_tray_menu"), nullptr);
  EXPECT_EQ(host.last_tray_menu().back().label, "Quit");
  EXPECT_FALSE(app.call("update_tray_language").has_value());  // the argument is required
}

}  // namespace
}  // namespace orevani
