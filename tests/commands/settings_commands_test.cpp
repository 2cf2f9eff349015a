#include <gtest/gtest.h>

#include "commands/settings_commands.h"
#include "core/logging.h"
#include "ipc/record_types.h"
#include "shortcut/shortcuts.h"
#include "services/settings_service.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

TEST(SettingsCommands, GetSettingsOnFreshDatabaseAnswersDefaults) {
  test::TestApp app;
  auto r = app.call("get_settings");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, to_json(default_settings()));
}

TEST(SettingsCommands, UpdateSettingRefusesUnknownKeysAndWritesNothing) {
  for (const char* key : {"Language", "widget_display_preset_prev", "show_widget", "language ", ""}) {
    test::TestApp app;
    log::Capture logs;
    auto r = app.call("update_setting", {{"key", key}, {"value", R"("en")"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("不正な設定キー: ") + key);
    EXPECT_TRUE(logs.contains(std::string("[WARN] 不正な設定キーを無視: ") + key));
    auto g = app.lock();
    EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM settings"), 0);
  }
}

TEST(SettingsCommands, AnOverlongUnknownKeyIsEchoedCut) {
  test::TestApp app;
  log::Capture logs;
  const std::string key = "x" + std::string(10 * 1024 * 1024, 'k');
  auto r = app.call("update_setting", {{"key", key}, {"value", R"("en")"}});
  ASSERT_FALSE(r.has_value());
  const std::string echoed = "x" + std::string(199, 'k') + "…";
  EXPECT_EQ(r.error(), "不正な設定キー: " + echoed);
  EXPECT_TRUE(logs.contains("[WARN] 不正な設定キーを無視: " + echoed));
  EXPECT_FALSE(logs.contains(std::string(201, 'k')));
}

TEST(SettingsCommands, AValueOverOneMebibyteIsRefusedAndTheOldValueKept) {
  test::TestApp app;
  ASSERT_TRUE(app.call("update_setting", {{"key", "language"}, {"value", R"("en")"}}));
  const auto quoted = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'v') + "\""; };
  for (const std::size_t bytes : {std::size_t{1024 * 1024 + 1}, std::size_t{60 * 1024 * 1024}}) {
    log::Capture logs;
    auto r = app.call("update_setting", {{"key", "language"}, {"value", quoted(bytes)}});
    ASSERT_FALSE(r.has_value()) << bytes;
    EXPECT_EQ(r.error(), "設定値が大きすぎます: language (" + std::to_string(bytes) + " バイト、上限 1048576 バイト)");
    EXPECT_TRUE(logs.contains("[WARN] 設定値が大きすぎます: language"));
    EXPECT_FALSE(logs.contains("vvvvvvvv"));
    EXPECT_FALSE(logs.contains("設定を更新"));
    auto g = app.lock();
    EXPECT_EQ(**settings::get_setting_value(g.conn(), "language"), R"("en")");
  }
  // A value of exactly the limit is still taken.
  ASSERT_TRUE(app.call("update_setting", {{"key", "language"}, {"value", quoted(1024 * 1024)}}));
  EXPECT_EQ((*app.call("get_settings"))["language"].get<std::string>().size(), 1024u * 1024u - 2u);
}

TEST(SettingsCommands, UpdateSettingAcceptsEveryWritableKey) {
  test::TestApp app;
  EXPECT_EQ(kAllowedSettingKeys.size(), 52u);
  for (auto key : kAllowedSettingKeys) {
    auto r = app.call("update_setting", {{"key", std::string(key)}, {"value", "0"}});
    EXPECT_TRUE(r.has_value()) << key;
    EXPECT_TRUE(r->is_null());
  }
  auto g = app.lock();
  EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM settings"), 52);
}

// The record's field list is the one source: the allowed keys, the record type the front end is
// generated from and the hotkey defaults all follow it.
TEST(SettingsContract, KeysRecordTypeAndHotkeyDefaultsFollowTheFieldList) {
  const auto fields = setting_fields();
  ASSERT_EQ(fields.size() + 2, kAllowedSettingKeys.size());
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(kAllowedSettingKeys[i], fields[i].key);

  const auto& record = ipc::types::settings();
  ASSERT_EQ(record.fields.size(), fields.size());
  const Json defaults = to_json(default_settings());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(record.fields[i].name, fields[i].json_name);
    EXPECT_EQ(record.fields[i].type.kind == ipc::TypeDesc::Kind::Nullable, fields[i].kind == SettingKind::OptText)
        << fields[i].key;
    EXPECT_TRUE(defaults.contains(std::string(fields[i].json_name))) << fields[i].key;
  }

  test::TestApp app;
  auto g = app.lock();
  const auto stored = shortcut::read_stored_hotkeys(g.conn());
  const Settings d = default_settings();
  EXPECT_EQ(stored.toggle_key, d.toggle_hotkey_key);
  EXPECT_EQ(stored.toggle_modifiers, d.toggle_hotkey_modifiers);
  EXPECT_EQ(stored.ptt_key, d.ptt_hotkey_key);
  EXPECT_EQ(stored.ptt_modifiers, d.ptt_hotkey_modifiers);
}

TEST(SettingsCommands, ValueIsStoredUncheckedAndReadBackByType) {
  test::TestApp app;
  ASSERT_TRUE(app.call("update_setting", {{"key", "silence_threshold_sec"}, {"value", R"("5")"}}));
  ASSERT_TRUE(app.call("update_setting", {{"key", "widget_position_x"}, {"value", "120"}}));
  auto s = app.call("get_settings");
  EXPECT_EQ((*s)["silenceThresholdSec"], 3);
  EXPECT_FALSE(s->contains("widgetPositionX"));
  auto g = app.lock();
  EXPECT_EQ(**settings::get_setting_value(g.conn(), "silence_threshold_sec"), R"("5")");
}

TEST(SettingsCommands, TriggerKeysStartOrStopTheLocalServer) {
  test::TestApp app;
  app.local_server->installed = true;
  ASSERT_TRUE(app.call("update_setting", {{"key", "translation_enabled"}, {"value", "true"}}));
  EXPECT_EQ(app.local_server->stops, 1);  // enabled but still online: not needed
  ASSERT_TRUE(app.call("update_setting", {{"key", "translation_mode"}, {"value", R"("offline")"}}));
  EXPECT_EQ(app.local_server->starts, 1);
  ASSERT_TRUE(app.call("update_setting", {{"key", "output_rules_model"}, {"value", R"("x")"}}));
  EXPECT_EQ(app.local_server->starts + app.local_server->stops, 2);
  ASSERT_TRUE(app.call("update_setting", {{"key", "translation_mode"}, {"value", R"("online")"}}));
  EXPECT_EQ(app.local_server->stops, 2);

  app.local_server->installed = false;
  ASSERT_TRUE(app.call("update_setting", {{"key", "translation_mode"}, {"value", R"("offline")"}}));
  EXPECT_EQ(app.local_server->starts, 1);  // needed but not installed: nothing
}

TEST(SettingsCommands, SetAutoStartChangesItemAndSetting) {
  test::TestApp app;
  log::Capture logs;
  ASSERT_TRUE(app.call("set_auto_start", {{"enabled", false}}));
  EXPECT_FALSE(app.autostart->enabled);
  EXPECT_EQ((*app.call("get_settings"))["autoStart"], false);
  EXPECT_TRUE(logs.contains("自動起動設定を変更: enabled=false"));
  ASSERT_TRUE(app.call("set_auto_start", {{"enabled", true}}));
  EXPECT_TRUE(app.autostart->enabled);
  EXPECT_EQ((*app.call("get_settings"))["autoStart"], true);
}

TEST(SettingsCommands, FailedLoginItemLeavesTheSettingAlone) {
  test::TestApp app;
  ASSERT_TRUE(app.call("set_auto_start", {{"enabled", true}}));
  app.autostart->fail_with = "cannot remove entry";
  auto r = app.call("set_auto_start", {{"enabled", false}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot remove entry");
  EXPECT_EQ((*app.call("get_settings"))["autoStart"], true);
}

TEST(SettingsCommands, FailedStoreRevertsTheLoginItem) {
  test::TestApp app;
  {
    auto g = app.lock();
    ASSERT_TRUE(g->exec("DROP TABLE settings;"));
  }
  auto r = app.call("set_auto_start", {{"enabled", true}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no such table: settings");
  EXPECT_FALSE(app.autostart->enabled);
  EXPECT_EQ(app.call("get_settings").error(), "no such table: settings");
}

}  // namespace
}  // namespace orevani
