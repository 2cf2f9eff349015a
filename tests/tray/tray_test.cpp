#include "tray/tray.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "testing/wait.h"
#include "testing/desktop_fixture.h"

namespace orevani::tray {
namespace {

using test::DesktopFixture;

struct TrayActions : DesktopFixture {};

TEST_F(TrayActions, WindowRowsActAtOnceWithTheirLogLines) {
  tray->on_tray_menu_event("history");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show_main_window"}));
  EXPECT_EQ(app.events->payloads("navigate-tab"), (std::vector<Json>{"history"}));
  EXPECT_TRUE(capture.contains("[taliro_lib::tray][INFO] トレイメニュー: 履歴を開く"));

  tray->on_tray_menu_event("settings");
  EXPECT_EQ(host.calls.back(), "show_main_window");
  EXPECT_TRUE(capture.contains("[taliro_lib::tray][INFO] トレイメニュー: 設定を開く"));

  tray->on_tray_menu_event("quit");
  EXPECT_EQ(host.calls.back(), "request_exit 0");
  EXPECT_TRUE(capture.contains("[taliro_lib::tray][INFO] トレイメニュー: 終了"));
  EXPECT_TRUE(changed().empty());
}

TEST_F(TrayActions, SettingRowsWriteAnnounceAndLog) {
  struct Case {
    const char* id;
    const char* key;
    const char* before;  // stored before the click; null: nothing stored
    const char* after;
    const char* log;  // empty: no line of its own
  } cases[] = {
      {"toggle_silence", "silence_auto_stop", nullptr, "false", "トレイメニュー: silence_auto_stop → false"},
      {"toggle_silence", "silence_auto_stop", "false", "true", "トレイメニュー: silence_auto_stop → true"},
      {"toggle_translation", "translation_enabled", nullptr, "true", "トレイメニュー: translation_enabled → true"},
      {"toggle_offline", "transcription_mode", "\"offline\"", "\"online\"", "トレイメニュー: 文字起こしモード → online"},
      {"toggle_offline", "transcription_mode", "\"online\"", "\"offline\"", "トレイメニュー: 文字起こしモード → offline"},
      {"toggle_offline", "transcription_mode", "\"OFFLINE\"", "\"offline\"", "トレイメニュー: 文字起こしモード → offline"},
      {"mic_USB Mic", "microphone_device_id", nullptr, "\"USB Mic\"", "トレイメニュー: マイク選択 → USB Mic"},
      {"mic_Desk \"A\\B\"", "microphone_device_id", nullptr, R"("Desk \"A\\B\"")", "トレイメニュー: マイク選択 → Desk \"A\\B\""},
      {"mic_", "microphone_device_id", "\"USB Mic\"", "\"\"", "トレイメニュー: マイク選択 → "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.before) store(c.key, c.before);
    app.events->clear();
    tray->on_tray_menu_event(c.id);
    EXPECT_EQ(stored(c.key), c.after);
    EXPECT_EQ(changed(), (std::vector<Json>{c.key}));
    EXPECT_TRUE(capture.contains(std::string("[INFO] ") + c.log));
    run_rebuilds(1);
    ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 0 && capture.contains("トレイメニューを再構築しました"); }));
  }
}

TEST_F(TrayActions, TheRebuiltMenuFollowsTheMicrophoneChoice) {
  tray->on_tray_menu_event("mic_USB Mic");
  EXPECT_EQ(host.tray_menu_count(), 0u);  // not before 100 ms
  run_rebuilds(1);
  ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == 1; }));
  auto mic = host.last_tray_menu()[3].children;
  EXPECT_FALSE(mic[0].checked);
  EXPECT_TRUE(mic[1].checked);

  tray->on_tray_menu_event("mic_");  // the empty name counts as no choice: the default again
  run_rebuilds(1);
  ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == 2; }));
  mic = host.last_tray_menu()[3].children;
  EXPECT_TRUE(mic[0].checked);
  EXPECT_FALSE(mic[1].checked);
}

TEST_F(TrayActions, ChangesCloseTogetherRebuildOnceEach) {
  tray->on_tray_menu_event("toggle_silence");
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 1; }));
  clock->advance(std::chrono::milliseconds(20));
  tray->on_tray_menu_event("toggle_silence");
  clock->advance(std::chrono::milliseconds(80));
  ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == 1; }));
  // The second is still waiting for its own 100 ms.
  ASSERT_TRUE(test::eventually([&] { return clock->settled(1); }));
  EXPECT_EQ(host.tray_menu_count(), 1u);
  clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == 2; }));
  EXPECT_TRUE(host.last_tray_menu()[2].checked);  // flipped twice: on again
}

TEST_F(TrayActions, TwoQuickTogglesOnTheRuntimeFlipTwice) {
  Runtime runtime;
  TrayDeps deps;
  deps.database = app.ctx.database.get();
  deps.host = &host;
  deps.events = app.events;
  deps.spawn = [&runtime](std::function<void()> t) { runtime.spawn(std::move(t)); };
  deps.spawn_after = [&runtime](Clock::Duration d, std::function<void()> t) { runtime.spawn_after(d, std::move(t)); };
  deps.local_server = app.ctx.local_server_wanted;
  deps.clock = clock;
  Tray concurrent(std::move(deps));
  {
    auto held = app.lock();  // both tasks queue on the lock; each reads what the one before wrote
    concurrent.on_tray_menu_event("toggle_translation");
    concurrent.on_tray_menu_event("toggle_translation");
  }
  ASSERT_TRUE(test::eventually([&] { return changed().size() == 2; }));
  runtime.shutdown();
  EXPECT_EQ(stored("translation_enabled"), "false");
  EXPECT_TRUE(capture.contains("translation_enabled → true"));
  EXPECT_TRUE(capture.contains("translation_enabled → false"));
}

TEST_F(TrayActions, UnknownIdsDoNothing) {
  for (const char* id : {"widget_hide", "widget_mic_USB Mic", "mic", "History", "quit ", "", "toggle_silence2"})
    tray->on_tray_menu_event(id);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(app.events->events().empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(stored("microphone_device_id"), "(none)");
  EXPECT_EQ(clock->waiters(), 0);
}

TEST_F(TrayActions, AFailedWriteIsLoggedAndStillAnnounced) {
  break_settings_table();
  tray->on_tray_menu_event("toggle_silence");
  EXPECT_TRUE(capture.contains("[WARN] メニューからの設定の保存に失敗 (silence_auto_stop): "));
  EXPECT_EQ(changed(), (std::vector<Json>{"silence_auto_stop"}));
}

// A server that checks, while it starts or stops, that the database lock is free.
struct LockProbeServer final : LocalLlmServer {
  explicit LockProbeServer(db::Database& db) : db(db) {}
  bool is_binary_installed() const override { return installed; }
  AppResult<void> ensure_running() override {
    ++starts;
    probe();
    if (fail) return std::unexpected(AppError::ollama_server("port in use"));
    return {};
  }
  void stop_server() override {
    ++stops;
    probe();
  }
  void probe() {
    auto taken = std::async(std::launch::async, [this] { auto g = db.lock(); });
    if (taken.wait_for(std::chrono::seconds(5)) != std::future_status::ready) lock_was_held = true;
  }
  db::Database& db;
  bool installed = true, fail = false, lock_was_held = false;
  int starts = 0, stops = 0;
};

TEST_F(TrayActions, TranslationSwitchStartsOrStopsTheLocalServerWithoutHoldingTheLock) {
  auto server = std::make_shared<LockProbeServer>(*app.ctx.database);
  TrayDeps deps;
  deps.database = app.ctx.database.get();
  deps.host = &host;
  deps.events = app.events;
  deps.spawn = [](std::function<void()> t) { t(); };
  deps.local_server = std::make_shared<LocalLlmWantedState>(server, *app.ctx.database, [](std::function<void()> t) { t(); });
  deps.clock = clock;
  Tray t(std::move(deps));

  store("translation_mode", "\"offline\"");
  t.on_tray_menu_event("toggle_translation");  // on, offline, installed: start
  EXPECT_EQ(server->starts, 1);
  t.on_tray_menu_event("toggle_translation");  // off, formatting off: stop
  EXPECT_EQ(server->stops, 1);

  store("format_enabled", "true");
  store("output_rules_mode", "\"offline\"");
  t.on_tray_menu_event("toggle_translation");  // on: start; off again: formatting still needs it
  t.on_tray_menu_event("toggle_translation");
  EXPECT_EQ(server->starts, 3);
  EXPECT_EQ(server->stops, 1);

  store("format_enabled", "false");
  store("translation_mode", "\"online\"");
  t.on_tray_menu_event("toggle_translation");  // on, but online: not needed, stop
  EXPECT_EQ(server->stops, 2);

  store("translation_mode", "\"offline\"");
  store("translation_enabled", "false");
  server->installed = false;
  t.on_tray_menu_event("toggle_translation");  // needed, not installed: nothing
  EXPECT_EQ(server->starts, 3);
  EXPECT_EQ(server->stops, 2);

  server->installed = true;
  server->fail = true;
  store("translation_enabled", "false");
  t.on_tray_menu_event("toggle_translation");
  EXPECT_TRUE(capture.contains("[WARN] Ollamaサーバーの自動起動に失敗(トレイ): "));
  EXPECT_EQ(stored("translation_enabled"), "true");  // the switch stays
  EXPECT_FALSE(server->lock_was_held);
}

TEST_F(TrayActions, WidgetToggleHidesAndRestoresThePreviousPreset) {
  store("widget_display_preset", "\"recording_only\"");
  tray->on_tray_menu_event("widget_toggle");
  EXPECT_TRUE(capture.contains("[INFO] トレイメニュー: ウィジェット表示トグル"));
  EXPECT_EQ(stored("widget_display_preset"), "\"hidden\"");
  EXPECT_EQ(stored("widget_display_preset_prev"), "\"recording_only\"");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hide_window widget"}));
  EXPECT_EQ(changed(), (std::vector<Json>{"widget_display_preset"}));
  run_rebuilds(1);
  ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == 1; }));
  EXPECT_FALSE(host.last_tray_menu()[7].checked);

  host.clear_calls();
  tray->on_tray_menu_event("widget_toggle");
  EXPECT_EQ(stored("widget_display_preset"), "\"recording_only\"");
  EXPECT_EQ(host.calls_snapshot(), std::vector<std::string>{});  // the widget page applies it
  run_rebuilds(1);
  ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == 2; }));
  EXPECT_TRUE(host.last_tray_menu()[7].checked);
}

// A preset this version does not know (a newer one's) is hidden and brought back as it was, and
// like "recording_only" it is left to the widget page.
TEST_F(TrayActions, WidgetToggleKeepsAPresetItDoesNotKnow) {
  store("widget_display_preset", "\"Follow_Focus\"");
  tray->on_tray_menu_event("widget_toggle");
  EXPECT_EQ(stored("widget_display_preset"), "\"hidden\"");
  EXPECT_EQ(stored("widget_display_preset_prev"), "\"Follow_Focus\"");
  EXPECT_EQ(host.calls_snapshot(), (std::vector<std::string>{"hide_window widget"}));

  host.clear_calls();
  tray->on_tray_menu_event("widget_toggle");
  EXPECT_EQ(stored("widget_display_preset"), "\"Follow_Focus\"");
  EXPECT_EQ(host.calls_snapshot(), std::vector<std::string>{});
}

TEST_F(TrayActions, WidgetToggleFromHiddenWithoutAUsablePreviousShowsAlways) {
  std::size_t menus = 0;
  for (const char* prev : {static_cast<const char*>(nullptr), "recording_only", "42"}) {
    SCOPED_TRACE(prev ? prev : "(none)");
    store("widget_display_preset", "\"hidden\"");
    if (prev) store("widget_display_preset_prev", prev);
    host.clear_calls();
    tray->on_tray_menu_event("widget_toggle");
    EXPECT_EQ(stored("widget_display_preset"), "\"always\"");
    // The menu's rebuild runs on the runtime's thread and may land among these at any point.
    auto calls = host.calls_snapshot();
    std::erase(calls, "set_tray_menu");
    EXPECT_EQ(calls, (std::vector<std::string>{"move_window widget 860 864", "set_always_on_top widget",
                                               "show_window widget"}));
    run_rebuilds(1);
    ASSERT_TRUE(test::eventually([&] { return host.tray_menu_count() == menus + 1; }));
    ++menus;
  }
}

TEST_F(TrayActions, RebuildUsesTheStoredLanguageAndSurvivesAMissingTray) {
  store("language", "\"en\"");
  tray->rebuild_tray_menu();
  EXPECT_EQ(host.last_tray_menu().back().label, "Quit");
  host.has_tray = false;
  capture.lines();
  tray->rebuild_tray_menu();
  EXPECT_TRUE(capture.contains("[INFO] トレイメニューを再構築しました"));
  EXPECT_FALSE(capture.contains("トレイメニューの設定に失敗"));
  host.has_tray = true;
  host.fail_tray_menu = "indicator gone";
  tray->rebuild_tray_menu();
  EXPECT_TRUE(capture.contains("[ERROR] トレイメニューの設定に失敗: indicator gone"));
}

TEST_F(TrayActions, PendingRebuildsEndWithTheTray) {
  tray->on_tray_menu_event("toggle_silence");
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 1; }));
  tray.reset();  // joins without waiting for the clock
  EXPECT_EQ(host.tray_menu_count(), 0u);
  // Coming due later, the task leaves the gone tray alone.
  clock->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 0; }));
  runtime.shutdown();
  EXPECT_EQ(host.tray_menu_count(), 0u);
}

}  // namespace
}  // namespace orevani::tray
