#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "core/logging.h"
#include "core/runtime.h"
#include "local_llm/local_llm.h"
#include "services/settings_service.h"
#include "testing/desktop_fixture.h"
#include "testing/fake_window_host.h"
#include "testing/held_local_server.h"
#include "testing/test_app.h"
#include "testing/wait.h"
#include "tray/tray.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerLimit = 10s;

// Every switch that reaches the local server, from the settings screen, the tray and the widget
// menu, over a runtime of two quick workers and a server whose start is held.
struct Switches : ::testing::Test {
  test::TestApp app;
  std::shared_ptr<test::HeldLocalServer> server = std::make_shared<test::HeldLocalServer>();
  test::FakeWindowHost host;
  std::unique_ptr<tray::Tray> tray;

  Switches() {
    app.ctx.runtime = std::make_shared<Runtime>(nullptr, RuntimeSizes{.messages = 2, .async = 2});
    app.ctx.local_server = server;
    app.ctx.local_server_wanted = std::make_shared<LocalLlmWantedState>(
        server, *app.ctx.database, [runtime = app.ctx.runtime](std::function<void()> task) {
          runtime->spawn_waiting(std::move(task));
        });
    tray::TrayDeps deps;
    deps.database = app.ctx.database.get();
    deps.host = &host;
    deps.events = app.events;
    deps.spawn = [runtime = app.ctx.runtime](std::function<void()> task) { runtime->spawn(std::move(task)); };
    deps.spawn_after = [runtime = app.ctx.runtime](Clock::Duration d, std::function<void()> task) {
      runtime->spawn_after(d, std::move(task));
    };
    deps.local_server = app.ctx.local_server_wanted;
    deps.clock = app.ctx.clock;
    tray = std::make_unique<tray::Tray>(std::move(deps));
  }
  ~Switches() override {
    server->release();  // whatever failed, nothing stays held
    app.ctx.runtime->shutdown();
  }

  void store(std::string_view key, std::string_view value) { app.store(key, value); }
  std::string stored(std::string_view key) { return app.stored(key); }
  // A settings-screen change, answered within the limit.
  testing::AssertionResult update(const std::string& key, const std::string& value) {
    auto answer = app.send("update_setting", {{"key", key}, {"value", value}});
    if (answer.wait_for(kAnswerLimit) != std::future_status::ready)
      return testing::AssertionFailure() << "update_setting " << key << " got no answer";
    if (auto r = answer.get(); !r) return testing::AssertionFailure() << r.error();
    return testing::AssertionSuccess();
  }
  // A menu row, waited for until its write is announced.
  testing::AssertionResult click(void (tray::Tray::*handler)(const std::string&), const std::string& id) {
    const auto before = app.events->payloads("settings-changed").size();
    (tray.get()->*handler)(id);
    if (!test::eventually([&] { return app.events->payloads("settings-changed").size() > before; }, kAnswerLimit))
      return testing::AssertionFailure() << id << " was not carried out";
    return testing::AssertionSuccess();
  }
};

TEST_F(Switches, ABurstWhileAStartIsHeldTakesOneWorkerAndEndsInTheLastState) {
  // Offline formatting needs the server whatever translation is; the last change turns it off.
  store("format_enabled", "true");
  store("translation_mode", R"("offline")");
  store("translation_enabled", "false");
  ASSERT_TRUE(update("output_rules_mode", R"("offline")"));
  ASSERT_TRUE(test::eventually([&] { return server->starts() == 1; }, kAnswerLimit));

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(click(&tray::Tray::on_tray_menu_event, "toggle_translation"));
    ASSERT_TRUE(click(&tray::Tray::on_widget_menu_event, "widget_translation"));
    ASSERT_TRUE(update("translation_mode", R"("offline")"));
  }
  EXPECT_EQ(stored("translation_enabled"), "false");  // flipped an even number of times
  ASSERT_TRUE(update("output_rules_mode", R"("online")"));

  // The quick workers are free: the switches took none of them while the start was held.
  auto answer = app.send("get_settings");
  ASSERT_EQ(answer.wait_for(kAnswerLimit), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  // The held start gives way to the last change, which needs no server.
  ASSERT_TRUE(test::eventually([&] {
    auto calls = server->calls();
    return !calls.empty() && calls.back() == "stop";
  }, kAnswerLimit));
  server->release();
  app.ctx.runtime->shutdown();
  EXPECT_FALSE(server->running());
  EXPECT_EQ(server->calls().back(), "stop");
  EXPECT_EQ(server->most_callers_at_once(), 1);
}

struct SwitchLogs : test::DesktopFixture {};

TEST_F(SwitchLogs, AFailedStartIsLoggedByTheSwitchThatAskedForIt) {
  app.local_server->installed = true;
  app.local_server->start_error = AppError::ollama_server("port in use");
  store("translation_mode", R"("offline")");
  struct Case {
    const char* source;
    std::function<void()> ask;
    const char* line;
  };
  const Case cases[] = {
      {"settings", [&] { ASSERT_TRUE(app.call("update_setting", {{"key", "translation_enabled"}, {"value", "true"}})); },
       "[taliro_lib::commands::settings_commands][WARN] Ollamaサーバーの自動起動に失敗: Ollamaサーバーエラー: port in use"},
      {"tray", [&] { tray->on_tray_menu_event("toggle_translation"); },
       "[taliro_lib::tray][WARN] Ollamaサーバーの自動起動に失敗(トレイ): Ollamaサーバーエラー: port in use"},
      {"widget", [&] { tray->on_widget_menu_event("widget_translation"); },
       "[taliro_lib][WARN] Ollamaサーバーの自動起動に失敗(ウィジェット): Ollamaサーバーエラー: port in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    store("translation_enabled", "false");
    c.ask();
    EXPECT_TRUE(capture.contains(c.line));
    EXPECT_EQ(stored("translation_enabled"), "true");  // the switch stays
  }
  EXPECT_EQ(app.local_server->starts, 3);
}

}  // namespace
}  // namespace orevani
