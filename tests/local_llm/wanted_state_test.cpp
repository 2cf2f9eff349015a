#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "core/logging.h"
#include "testing/log_capture.h"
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

// Runs each job at once on the calling thread; an exception ends the job as it ends a pool's task.
void run_here(std::function<void()> job) {
  try {
    job();
  } catch (const std::exception&) {
  }
}

// A server whose first stop throws, after a newer switch came in meanwhile.
struct ThrowingStop final : LocalLlmServer {
  bool is_binary_installed() const override { return true; }
  AppResult<void> ensure_running() override {
    ++starts;
    return {};
  }
  void stop_server() override {
    if (++stops > 1) return;
    during_first_stop();
    throw std::runtime_error("stop failed");
  }
  std::function<void()> during_first_stop;
  int starts = 0;
  int stops = 0;
};

TEST(WantedState, AJobThatThrowsLeavesNoSwitchWaitingWithoutAJob) {
  test::TestApp app;
  auto server = std::make_shared<ThrowingStop>();
  auto wanted = std::make_shared<LocalLlmWantedState>(server, *app.ctx.database, run_here);
  server->during_first_stop = [&] {
    app.store("translation_enabled", "true");
    app.store("translation_mode", R"("offline")");
    wanted->settings_changed({});
  };
  log::Capture capture;
  wanted->settings_changed({});  // nothing needs the server: a stop, which throws
  EXPECT_EQ(server->stops, 1);
  EXPECT_EQ(server->starts, 1) << "the switch made during the failed job was never carried out";
  EXPECT_TRUE(capture.contains("[ERROR] Ollamaサーバーの起動・停止処理が異常終了しました: stop failed"));
  wanted->settings_changed({});  // and the turn is free again
  EXPECT_EQ(server->starts, 2);
}

TEST(WantedState, AfterCloseASwitchReturnsWithoutWaitingForTheDatabase) {
  test::TestApp app;
  auto wanted = std::make_shared<LocalLlmWantedState>(app.local_server, *app.ctx.database, run_here);
  wanted->close();
  std::future<void> done;
  {
    auto busy = app.lock();  // a long write holds the database
    done = std::async(std::launch::async, [&] { wanted->settings_changed({}); });
    EXPECT_EQ(done.wait_for(kAnswerLimit), std::future_status::ready);
  }
  done.wait();
  EXPECT_EQ(app.local_server->starts + app.local_server->stops, 0);
}

// A start that gives way to a newer switch did not fail: nobody is told it did.
TEST(WantedState, AStartGivenUpForANewerSwitchIsNotReportedAsFailed) {
  test::TestApp app;
  app.ctx.runtime = std::make_shared<Runtime>();
  auto server = std::make_shared<test::HeldLocalServer>();
  auto wanted = std::make_shared<LocalLlmWantedState>(
      server, *app.ctx.database,
      [runtime = app.ctx.runtime](std::function<void()> job) { runtime->spawn_waiting(std::move(job)); });
  std::mutex mutex;
  std::vector<std::string> failures;
  const auto report = [&](const AppError& e) {
    std::lock_guard lock(mutex);
    failures.push_back(e.message());
  };
  app.store("translation_enabled", "true");
  app.store("translation_mode", R"("offline")");
  wanted->settings_changed(report);
  ASSERT_TRUE(test::eventually([&] { return server->starts() == 1; }, kAnswerLimit));
  app.store("translation_enabled", "false");
  wanted->settings_changed(report);
  EXPECT_TRUE(test::eventually([&] { return server->calls() == std::vector<std::string>{"start given up", "stop"}; },
                               kAnswerLimit));
  server->release();
  app.ctx.runtime->shutdown();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace orevani
