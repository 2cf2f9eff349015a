#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/clock.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "overlay/widget_window.h"
#include "platform/audio_input.h"
#include "testing/fake_audio_input.h"
#include "services/settings_service.h"
#include "testing/fake_window_host.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"
#include "testing/virtual_clock.h"
#include "tray/tray.h"

namespace orevani::test {

// The tray and the widget over a migrated database, a fake shell with one 1920×1080 monitor and
// the window "widget", two microphones and a virtual clock. Tasks run at once on the calling thread;
// delayed ones on a runtime over the virtual clock.
struct DesktopFixture : ::testing::Test {
  TestApp app;
  FakeWindowHost host;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  Runtime runtime{clock};
  std::shared_ptr<platform::FakeAudioInput> mics = std::make_shared<platform::FakeAudioInput>();
  overlay::WidgetWindow widget{*app.ctx.database, host, [](std::function<void()> task) { task(); }};
  std::unique_ptr<tray::Tray> tray;
  log::Capture capture;

  DesktopFixture() {
    host.windows = {"main", "widget"};
    host.has_tray = true;
    host.monitor_list = {{0, 0, 1920, 1080, 1.0}};
    host.primary = host.monitor_list.front();
    mics->add_device({"builtin", "Built-in"});
    mics->add_device({"usb", "USB Mic"});
    mics->set_default("builtin");
    tray::TrayDeps deps;
    deps.database = app.ctx.database.get();
    deps.host = &host;
    deps.events = app.events;
    deps.spawn = [](std::function<void()> task) { task(); };
    deps.spawn_after = [this](Clock::Duration delay, std::function<void()> task) {
      runtime.spawn_after(delay, std::move(task));
    };
    deps.local_server = app.ctx.local_server_wanted;
    deps.audio_input = mics;
    deps.clock = clock;
    deps.widget = &widget;
    tray = std::make_unique<tray::Tray>(std::move(deps));
  }

  void store(std::string_view key, std::string_view value) { app.store(key, value); }
  std::string stored(std::string_view key) { return app.stored(key); }
  std::vector<Json> changed() const { return app.events->payloads("settings-changed"); }
  // Lets the pending delayed rebuilds run: waits until the runtime's timer (`n` = 1) waits on the
  // clock, then moves it.
  void run_rebuilds(int n) {
    for (int i = 0; i < 2000 && clock->waiters() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock->waiters(), n);
    clock->advance(std::chrono::milliseconds(100));
  }
  void break_settings_table() {
    auto guard = app.lock();
    ASSERT_TRUE(guard->exec("DROP TABLE settings"));
  }
};

}  // namespace orevani::test
