#include <gtest/gtest.h>

#include "core/logging.h"
#include "services/settings_service.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"
#include "testing/recording_event_sink.h"

namespace orevani {
namespace {

using settings::load_settings;
using settings::save_setting;

TEST(SettingsStore, EmptyTableLoadsTheDefaults) {
  test::TestApp app;
  auto g = app.lock();
  auto s = load_settings(g.conn());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, default_settings());
  const Json j = to_json(*s);
  EXPECT_EQ(j.size(), 50u);
  EXPECT_EQ(j.begin().key(), "language");
  EXPECT_EQ((--j.end()).key(), "translationPrompts");
  EXPECT_EQ(j["outputRulesEnabled"], false);
  EXPECT_TRUE(j["autoSubmitKey"].is_null());
  EXPECT_TRUE(j["microphoneDeviceId"].is_null());
  EXPECT_EQ(j["toggleHotkeyModifiers"], R"(["Ctrl","Shift"])");
  EXPECT_EQ(j["translationPrompts"], "[]");
  EXPECT_EQ(j["silenceThresholdSec"], 3);
  EXPECT_EQ(j["offlineOutputRulesModel"], "gemma4:e4b");
}

struct Decode {
  const char* key;
  const char* stored;
  const char* field;
  Json expected;
};

TEST(SettingsStore, EachValueDecodesByItsTypeOrFallsBack) {
  const Decode cases[] = {
      {"language", R"("en")", "language", "en"},
      {"language", "en", "language", "ja"},
      {"language", "5", "language", "ja"},
      {"language", R"(  "en"  )", "language", "en"},
      {"auto_start", "false", "autoStart", false},
      {"auto_start", R"("false")", "autoStart", true},
      {"auto_submit_key", "null", "autoSubmitKey", nullptr},
      {"auto_submit_key", "3", "autoSubmitKey", nullptr},
      {"auto_submit_key", R"("enter")", "autoSubmitKey", "enter"},
      {"silence_threshold_sec", "10", "silenceThresholdSec", 10},
      {"silence_threshold_sec", "-1", "silenceThresholdSec", 3},
      {"silence_threshold_sec", "2.5", "silenceThresholdSec", 3},
      {"silence_threshold_sec", "4294967296", "silenceThresholdSec", 3},
      {"silence_threshold_sec", "4294967295", "silenceThresholdSec", 4294967295u},
      {"silence_threshold_sec", R"("5")", "silenceThresholdSec", 3},
      {"toggle_hotkey_modifiers", R"(["Cmd"])", "toggleHotkeyModifiers", R"(["Cmd"])"},
      {"toggle_hotkey_modifiers", R"("x")", "toggleHotkeyModifiers", R"("x")"},
      {"format_enabled", "true", "outputRulesEnabled", true},
      {"widget_display_preset_prev", R"("hidden")", "widgetDisplayPreset", "always"},
  };
  for (const auto& c : cases) {
    test::TestApp app;
    auto g = app.lock();
    ASSERT_TRUE(save_setting(g.conn(), c.key, c.stored));
    auto s = load_settings(g.conn());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(to_json(*s)[c.field], c.expected) << c.key << " = " << c.stored;
  }
}

TEST(SettingsStore, OldShowWidgetKeyBecomesThePreset) {
  test::TestApp app;
  auto g = app.lock();
  ASSERT_TRUE(save_setting(g.conn(), "show_widget", "true"));
  ASSERT_TRUE(save_setting(g.conn(), "widget_display_preset", R"("hidden")"));
  log::Capture logs;
  auto s = load_settings(g.conn());
  EXPECT_EQ(s->widget_display_preset.text(), "always");
  EXPECT_EQ(**settings::get_setting_value(g.conn(), "widget_display_preset"), R"("always")");
  EXPECT_FALSE(settings::get_setting_value(g.conn(), "show_widget")->has_value());
  EXPECT_TRUE(logs.contains("[taliro_lib::services::settings_service][INFO] show_widget をマイグレーション: true → always"));
}

TEST(SettingsStore, ShowWidgetThatIsNoBooleanStays) {
  test::TestApp app;
  auto g = app.lock();
  ASSERT_TRUE(save_setting(g.conn(), "show_widget", "yes"));
  auto s = load_settings(g.conn());
  EXPECT_EQ(s->widget_display_preset.text(), "always");
  EXPECT_EQ(**settings::get_setting_value(g.conn(), "show_widget"), "yes");
}

TEST(SettingsStore, UnreadableTableFallsBackWithWarningAndEvent) {
  test::TestApp app;
  auto g = app.lock();
  ASSERT_TRUE(g->exec("DROP TABLE settings;"));
  auto failed = load_settings(g.conn());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no such table: settings");
  log::Capture logs;
  RecordingEventSink events;
  EXPECT_EQ(settings::load_settings_or_default(g.conn(), events), default_settings());
  EXPECT_TRUE(logs.contains("[taliro_lib][WARN] 設定の読み込みに失敗しました。デフォルト設定で動作します: no such table: settings"));
  ASSERT_EQ(events.payloads("settings-load-error").size(), 1u);
  EXPECT_EQ(events.payloads("settings-load-error")[0], "no such table: settings");
}

TEST(SettingsStore, UpsertReplacesAndRefreshes) {
  test::TestApp app;
  auto g = app.lock();
  ASSERT_TRUE(g->exec("INSERT INTO settings VALUES ('language', '\"en\"', '2000-01-01T00:00:00Z');"));
  ASSERT_TRUE(settings::upsert_setting(g.conn(), "language", R"("ja")"));
  auto row = g->prepare("SELECT value, updated_at FROM settings WHERE key = 'language'");
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->text(0), R"("ja")");
  EXPECT_NE(row->text(1), "2000-01-01T00:00:00Z");
  EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM settings"), 1);
}

}  // namespace
}  // namespace orevani
