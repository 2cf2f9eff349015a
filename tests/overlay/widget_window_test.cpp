#include "overlay/widget_window.h"

#include <gtest/gtest.h>

#include "testing/desktop_fixture.h"
#include "testing/log_capture.h"

namespace orevani::overlay {
namespace {

struct WidgetPlacement : test::DesktopFixture {
  std::vector<std::string> shown() {
    host.clear_calls();
    widget.show();
    return host.calls_snapshot();
  }
};

TEST_F(WidgetPlacement, FirstShowGoesToTheDefaultPlaceOfThePrimaryMonitor) {
  host.primary = platform::Monitor{0, 0, 2880, 1800, 2.0};
  host.monitor_list = {*host.primary};
  EXPECT_EQ(shown(), (std::vector<std::string>{"move_window widget 1240 1440", "set_always_on_top widget",
                                               "show_window widget"}));
  EXPECT_TRUE(capture.contains("[taliro_lib::overlay][INFO] ウィジェットをデフォルト位置に配置: (1240, 1440)"));
  EXPECT_FALSE(capture.contains("画面外"));
}

TEST_F(WidgetPlacement, SavedPositionNeedsBothKeysAsDecimalIntegers) {
  struct Case {
    const char* x;
    const char* y;
    bool restored;
  } cases[] = {{"100", nullptr, false}, {"1.5", "200", false}, {" 100", "200", false}, {"\"100\"", "200", false},
               {"+100", "-0", false} /* y 0 lies in the top margin: reset */, {"+100", "200", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " " + (c.y ? c.y : "(none)"));
    test::TestApp fresh;
    overlay::WidgetWindow w{*fresh.ctx.database, host, [](std::function<void()> t) { t(); }};
    {
      auto guard = fresh.lock();
      ASSERT_TRUE(settings::upsert_setting(guard.conn(), "widget_position_x", c.x));
      if (c.y) ASSERT_TRUE(settings::upsert_setting(guard.conn(), "widget_position_y", c.y));
    }
    log::Capture lines;
    host.clear_calls();
    w.show();
    EXPECT_EQ(host.calls_snapshot().front(), c.restored ? "move_window widget 100 200" : "move_window widget 860 864");
    EXPECT_EQ(lines.contains("が画面外のためリセットします"), std::string(c.x) == "+100" && !c.restored);
  }
}

TEST_F(WidgetPlacement, SaveClampsMovesAndStoresThenShowRestoresOrResets) {
  widget.save_position(5000, 5000);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"move_window widget 1860 1020"}));
  EXPECT_EQ(stored("widget_position_x"), "1860");
  EXPECT_EQ(stored("widget_position_y"), "1020");
  // The stored point lies on the excluded right and bottom edges.
  EXPECT_EQ(shown().front(), "move_window widget 860 864");
  EXPECT_TRUE(capture.contains("[INFO] 保存されたウィジェット位置 (1860, 1020) が画面外のためリセットします"));

  store("widget_position_x", "1859");
  store("widget_position_y", "1019");
  EXPECT_EQ(shown(), (std::vector<std::string>{"move_window widget 1859 1019", "set_always_on_top widget",
                                               "show_window widget"}));
  EXPECT_TRUE(capture.contains("[DEBUG] ウィジェット位置を復元: (1859, 1019)"));

  host.clear_calls();
  widget.save_position(100, 100);
  EXPECT_TRUE(host.calls_snapshot().empty());
  EXPECT_EQ(stored("widget_position_x"), "100");
  widget.save_position(10, 500);
  EXPECT_EQ(host.calls_snapshot(), (std::vector<std::string>{"move_window widget 60 500"}));
  EXPECT_EQ(stored("widget_position_x"), "60");
  EXPECT_EQ(stored("widget_position_y"), "500");
}

TEST_F(WidgetPlacement, APositionOnADetachedMonitorIsReset) {
  store("widget_position_x", "-1500");
  store("widget_position_y", "300");
  EXPECT_EQ(shown().front(), "move_window widget 860 864");
  EXPECT_TRUE(capture.contains("保存されたウィジェット位置 (-1500, 300) が画面外のためリセットします"));
  // With that monitor back, it is restored.
  host.monitor_list.push_back({-1920, 0, 1920, 1080, 1.0});
  EXPECT_EQ(shown().front(), "move_window widget -1500 300");
  // An unobtainable monitor list counts as off screen.
  host.fail_monitors = "no display";
  EXPECT_EQ(shown(), (std::vector<std::string>{"set_always_on_top widget", "show_window widget"}));
}

TEST_F(WidgetPlacement, FailuresAreLoggedAndTheRemainingStepsRun) {
  store("widget_position_x", "100");
  store("widget_position_y", "200");
  host.fail_move = "BadWindow";
  host.fail_on_top = "no WM";
  host.fail_show = "unmapped";
  EXPECT_EQ(shown(), (std::vector<std::string>{"move_window widget 100 200", "move_window widget 860 864",
                                               "set_always_on_top widget", "show_window widget"}));
  EXPECT_TRUE(capture.contains("[WARN] ウィジェット位置の復元に失敗: BadWindow"));
  EXPECT_TRUE(capture.contains("[INFO] ウィジェットをデフォルト位置に配置: (860, 864)"));
  EXPECT_TRUE(capture.contains("[WARN] ウィジェットの最前面設定に失敗: no WM"));
  EXPECT_TRUE(capture.contains("[ERROR] ウィジェットの表示に失敗: unmapped"));

  host.fail_move = host.fail_on_top = host.fail_show = "";
  host.primary.reset();
  store("widget_position_x", "x");
  EXPECT_EQ(shown(), (std::vector<std::string>{"set_always_on_top widget", "show_window widget"}));
}

TEST_F(WidgetPlacement, WithoutTheWindow) {
  host.windows = {"main"};
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(capture.contains("[WARN] ウィジェットウィンドウが見つかりません"));
  widget.hide();
  EXPECT_TRUE(host.calls_snapshot().empty());
  widget.save_position(5000, -3);  // stored as given, nothing moves
  EXPECT_TRUE(host.calls_snapshot().empty());
  EXPECT_EQ(stored("widget_position_x"), "5000");
  EXPECT_EQ(stored("widget_position_y"), "-3");
}

TEST_F(WidgetPlacement, AFailedStoreLogsBothCoordinates) {
  break_settings_table();
  widget.save_position(100, 100);
  EXPECT_TRUE(capture.contains("[ERROR] ウィジェットX位置の保存に失敗: "));
  EXPECT_TRUE(capture.contains("[ERROR] ウィジェットY位置の保存に失敗: "));
}

TEST_F(WidgetPlacement, DisplayPresetDecodesAJsonStringOrIsAlways) {
  struct Case {
    const char* stored;
    const char* preset;
  } cases[] = {{"\"hidden\"", "hidden"}, {" \"custom\" ", "custom"}, {"hidden", "always"}, {"[\"hidden\"]", "always"}};
  for (const auto& c : cases) {
    store("widget_display_preset", c.stored);
    auto guard = app.lock();
    EXPECT_EQ(read_widget_display_preset(guard.conn()).text(), c.preset) << c.stored;
  }
}

}  // namespace
}  // namespace orevani::overlay
