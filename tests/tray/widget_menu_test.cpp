#include <gtest/gtest.h>

#include "testing/wait.h"
#include "testing/desktop_fixture.h"

namespace orevani::tray {
namespace {

struct WidgetMenuActions : test::DesktopFixture {};

TEST_F(WidgetMenuActions, PopsUpTheMenuOfTheStoredSettings) {
  store("language", "\"en\"");
  store("widget_menu_microphone", "true");
  tray->show_widget_context_menu();
  ASSERT_EQ(host.popups.size(), 1u);
  EXPECT_EQ(host.calls.back(), "popup_menu widget");
  const auto& menu = host.popups.back();
  EXPECT_EQ(menu.front().label, "Translation");
  EXPECT_EQ(menu[2].children.size(), 2u);
  EXPECT_TRUE(menu[2].children[0].checked);
  EXPECT_EQ(menu.back().id, "widget_hide");

  host.fail_popup = "no pointer";
  tray->show_widget_context_menu();
  EXPECT_TRUE(capture.contains("[ERROR] ウィジェットコンテキストメニューの表示に失敗: no pointer"));

  host.windows = {"main"};
  tray->show_widget_context_menu();
  EXPECT_TRUE(capture.contains("[WARN] ウィジェットウィンドウが見つかりません"));
  EXPECT_EQ(host.popups.size(), 1u);
}

TEST_F(WidgetMenuActions, HideHidesAtOnceAndLeavesThePreviousPresetAlone) {
  store("widget_display_preset", "\"recording_only\"");
  tray->on_widget_menu_event("widget_hide");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hide_window widget"}));
  EXPECT_EQ(stored("widget_display_preset"), "\"hidden\"");
  EXPECT_EQ(stored("widget_display_preset_prev"), "(none)");
  EXPECT_EQ(changed(), (std::vector<Json>{"widget_display_preset"}));
  // The tray shows it again with the preset it saved itself, here none: "always".
  tray->on_tray_menu_event("widget_toggle");
  EXPECT_EQ(stored("widget_display_preset"), "\"always\"");
}

TEST_F(WidgetMenuActions, TogglesRebuildTheTrayAtOnce) {
  tray->on_widget_menu_event("widget_silence");
  EXPECT_EQ(stored("silence_auto_stop"), "false");
  EXPECT_EQ(host.tray_menu_count(), 1u);
  EXPECT_FALSE(host.last_tray_menu()[2].checked);
  tray->on_widget_menu_event("widget_translation");
  EXPECT_EQ(stored("translation_enabled"), "true");
  EXPECT_EQ(host.tray_menu_count(), 2u);
  EXPECT_EQ(changed(), (std::vector<Json>{"silence_auto_stop", "translation_enabled"}));
  EXPECT_EQ(clock->waiters(), 0);  // nothing scheduled
}

TEST_F(WidgetMenuActions, TranslationFollowsTheLocalServerRule) {
  store("translation_mode", "\"offline\"");
  app.local_server->installed = true;
  tray->on_widget_menu_event("widget_translation");
  EXPECT_EQ(app.local_server->starts, 1);
  tray->on_widget_menu_event("widget_translation");
  EXPECT_EQ(app.local_server->stops, 1);
  app.local_server->installed = false;
  tray->on_widget_menu_event("widget_translation");
  EXPECT_EQ(app.local_server->starts, 1);
}

TEST_F(WidgetMenuActions, MicrophoneOfflineHistoryAndSettings) {
  tray->on_widget_menu_event("widget_mic_USB Mic");
  EXPECT_EQ(stored("microphone_device_id"), "\"USB Mic\"");
  EXPECT_TRUE(capture.contains("[taliro_lib][INFO] ウィジェットメニュー: マイク選択 → USB Mic"));
  tray->on_widget_menu_event("widget_mic_");
  EXPECT_EQ(stored("microphone_device_id"), "\"\"");

  store("transcription_mode", "\"offline\"");
  tray->on_widget_menu_event("widget_toggle_offline");
  EXPECT_EQ(stored("transcription_mode"), "\"online\"");
  EXPECT_TRUE(capture.contains("ウィジェットメニュー: 文字起こしモード → online"));
  EXPECT_EQ(host.tray_menu_count(), 0u);  // neither rebuilds the tray

  tray->on_widget_menu_event("widget_history");
  tray->on_widget_menu_event("widget_settings");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show_main_window", "show_main_window"}));
  EXPECT_EQ(app.events->payloads("navigate-tab"), (std::vector<Json>{"history"}));
  EXPECT_EQ(clock->waiters(), 0);
}

TEST_F(WidgetMenuActions, UnknownIdsAndTrayIdsDoNothing) {
  for (const char* id : {"quit", "history", "toggle_silence", "mic_USB Mic", "widget_", "widget_mic", ""})
    tray->on_widget_menu_event(id);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(app.events->events().empty());
  EXPECT_EQ(stored("microphone_device_id"), "(none)");
}

}  // namespace
}  // namespace orevani::tray
