/*
 * Checks which installs get an updater configuration, then follows an update from check to
 * restart. A test publishes a package, the check leaves it in the pending slot of the app context,
 * and the apply_update command takes it from there, installs it and asks for a restart. The check
 * must therefore run before the command. In the dictation tests the command waits on a second
 * thread while the test thread moves the clock by hand.
 */
#include "app/updates.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/environment.h"
#include "core/channel.h"
#include "core/install_paths.h"
#include "core/logging.h"
#include "coordinator/coordinator.h"
#include "testing/fake_exec.h"
#include "testing/fake_notifier.h"
#include "testing/log_capture.h"
#include "testing/test_app.h"
#include "testing/update_fixture.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterConfigFor, OnlyAPortableInstallIsUpdatedAndOnlyAutomationRedirectsIt) {
  test::TempDir dir;
  const fs::path portable = dir / "portable", system = dir / "system";
  fs::create_directories(portable / "share" / "orevani");
  fs::create_directories(system / "share" / "orevani");
  // The marker file is the one difference between the two installs. The temporary stream closes at
  // the end of the statement, so the file exists before the first call below.
  std::ofstream(install::share_dir(portable) / "portable").flush();
  const Json plugin = {{"endpoints", {"https://example.invalid/latest.json"}}, {"pubkey", "BUILT-IN"}};

  EXPECT_EQ(updater_config_for(plugin, system, "1.0.0"), nullptr);
  EXPECT_EQ(updater_config_for(plugin, fs::path(), "1.0.0"), nullptr);

  struct Case {
    const char* webdriver;
    const char* url;
    const char* key;
    const char* want_url;
    const char* want_key;
  };
  // The address and key get through only with "1" in the first column: the rows with "" and "0"
  // carry the same test values and still end with the built-in pair. With "1" and empty overrides
  // the built-in pair stays too.
  const std::vector<Case> cases = {
      {"", "", "", "https://example.invalid/latest.json", "BUILT-IN"},
      {"", "http://127.0.0.1:1/latest.json", "TEST", "https://example.invalid/latest.json", "BUILT-IN"},
      {"0", "http://127.0.0.1:1/latest.json", "TEST", "https://example.invalid/latest.json", "BUILT-IN"},
      {"1", "http://127.0.0.1:1/latest.json", "TEST", "http://127.0.0.1:1/latest.json", "TEST"},
      {"1", "", "", "https://example.invalid/latest.json", "BUILT-IN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.webdriver) + " " + c.url);
    test::ScopedEnv webdriver("OREVANI_WEBDRIVER", c.webdriver);
    test::ScopedEnv url("OREVANI_UPDATE_URL", c.url);
    test::ScopedEnv key("OREVANI_UPDATE_PUBKEY", c.key);
    // The environment is read anew in each pass, after the three variables are set; one reading
    // before the loop would give every row the same result.
    auto config = updater_config_for(plugin, portable, "1.0.0", read_environment().updates);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->endpoint, c.want_url);
    EXPECT_EQ(config->pubkey, c.want_key);
    EXPECT_EQ(config->install_root, portable);
    EXPECT_EQ(config->current_version, "1.0.0");
  }
}

// The application with a portable 1.0.0 install, its update server, and a restart that records the
// exec instead of doing it.
struct UpdateFlow : ::testing::Test, test::UpdateFixture {
  test::TestApp app;
  std::shared_ptr<test::FakeExec> exec = std::make_shared<test::FakeExec>();
  // Atomic because apply_update runs on a second thread in the dictation tests while the test
  // thread reads the count.
  std::atomic<int> loops_ended{0};
  // Declared after exec because members are initialised in order and this one copies that pointer.
  Restart restart{exec, {"/old/path/orevani", "--autostarted"}, [this] { ++loops_ended; }};

  UpdateFlow() {
    app.ctx.clock = clock;
    app.ctx.updater_config = std::make_shared<update::UpdaterConfig>(config());
    app.ctx.pending_update = std::make_shared<update::PendingUpdateSlot>();
    app.ctx.restart = [this](const fs::path& exe) { restart.request(exe); };
  }
  void check_for_updates() {
    run_auto_update(*app.ctx.updater_config, app.ctx.pending_update, app.events,
                    std::make_shared<platform::FakeNotifier>());
  }
};

TEST_F(UpdateFlow, AGoodUpdateIsAnnouncedInstalledAndRestartedInto) {
  publish("1.0.1");
  check_for_updates();
  EXPECT_EQ(app.events->payloads("update-ready"), std::vector<Json>{Json("1.0.1")});
  EXPECT_EQ(installed(), "1.0.0");  // nothing installed before the user agrees

  auto r = app.call("apply_update");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(installed(), "1.0.1");
  EXPECT_EQ(loops_ended, 1);
  ASSERT_EQ(restart.requested(), root / "bin" / "orevani");

  // After the exit handling: the installed executable with the arguments this process got.
  EXPECT_EQ(restart.exec(*restart.requested()), "exec is a fake");
  const auto calls = exec->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, root / "bin" / "orevani");
  // The program is the new executable, but the first argument stays the path this process was
  // started with.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/old/path/orevani", "--autostarted"}));

  // The first call emptied the slot, so the second finds no update and must not end the loop
  // again.
  auto again = app.call("apply_update");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "適用可能なアップデートがありません");
  EXPECT_EQ(loops_ended, 1);
}

TEST_F(UpdateFlow, NothingPendingAnswersNoUpdate) {
  // The signature covers other bytes than the archive, so the check must not leave the package
  // pending.
  publish("1.0.1", test::archive_bytes(test::package_entries("1.0.1")), signer.sign("other bytes", "x"));
  check_for_updates();
  auto r = app.call("apply_update");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "適用可能なアップデートがありません");
  EXPECT_EQ(installed(), "1.0.0");
}

TEST_F(UpdateFlow, AnInstallTheUserCannotWriteFailsClearlyAndTheOldTreeStays) {
  publish("1.0.1");
  check_for_updates();
  {
    // The parent is locked because the install writes beside the tree, not into it. The block ends
    // the lock before the second call, whose error then comes from the empty slot and not from
    // permissions.
    test::UnwritableDir locked(root.parent_path());
    auto r = app.call("apply_update");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("インストール失敗: cannot write beside the install in " +
                                      root.parent_path().string() + ": Permission denied"))
        << r.error();
  }
  EXPECT_EQ(installed(), "1.0.0");
  EXPECT_EQ(loops_ended, 0);
  // The old tree is still whole and runnable.
  EXPECT_EQ(std::system((root / "bin" / "orevani").c_str()), 0);

  // The failed update is gone; only the next start downloads it again.
  auto again = app.call("apply_update");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "適用可能なアップデートがありません");
}

TEST_F(UpdateFlow, TheRestartWaitsForTheDictationToFinish) {
  auto [tx, rx] = channel<CoordinatorCommand>();
  auto state = std::make_shared<SharedRecordingState>();
  state->value = RecordingState::Processing;
  app.ctx.coordinator = std::make_shared<CoordinatorHandle>(tx, state, std::shared_future<void>());
  publish("1.0.1");
  check_for_updates();

  // apply_update blocks until the dictation ends, so it needs its own thread. The clock may move
  // only once a waiter is registered; an earlier advance would be lost on a wait that had not
  // begun.
  std::thread caller([&] { ASSERT_TRUE(app.call("apply_update")); });
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
  clock->advance(std::chrono::seconds(30));
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
  EXPECT_EQ(loops_ended, 0);
  {
    std::lock_guard lock(state->mutex);
    state->value = RecordingState::Idle;
  }
  // Setting the state wakes nobody. The waiter looks again when its timed wait runs out, and 200
  // ms on the clock is enough for that.
  clock->advance(std::chrono::milliseconds(200));
  caller.join();
  EXPECT_EQ(loops_ended, 1);
  EXPECT_EQ(installed(), "1.0.1");
}

TEST_F(UpdateFlow, ADictationThatNeverEndsHoldsTheRestartOnlyUpToALimit) {
  auto [tx, rx] = channel<CoordinatorCommand>();
  auto state = std::make_shared<SharedRecordingState>();
  state->value = RecordingState::Processing;
  app.ctx.coordinator = std::make_shared<CoordinatorHandle>(tx, state, std::shared_future<void>());
  publish("1.0.1");
  check_for_updates();
  log::Capture logs;

  std::atomic<bool> answered{false};
  std::thread caller([&] {
    EXPECT_TRUE(app.call("apply_update"));
    answered = true;
  });
  ASSERT_TRUE(test::settled(*clock));
  // 29 minutes stay just under the limit, so the restart must still be held; the further minute
  // below reaches the 30 minutes named in the warning.
  clock->advance(std::chrono::minutes(29));
  ASSERT_TRUE(test::settled(*clock));
  EXPECT_EQ(loops_ended, 0);

  clock->advance(std::chrono::minutes(1));
  // Polls the flag for a bounded time, because a plain join would hang if the limit did not work.
  const bool restarted = test::eventually([&] { return answered.load(); });
  // Frees a caller that would otherwise wait on, so the test fails instead of hanging.
  state->value = RecordingState::Idle;
  clock->advance(std::chrono::milliseconds(200));
  caller.join();

  EXPECT_TRUE(restarted);
  EXPECT_TRUE(logs.contains("[WARN] 録音処理が30分以内に終わらないため、待たずに再起動します"));
  EXPECT_EQ(loops_ended, 1);
  EXPECT_EQ(installed(), "1.0.1");
}

}  // namespace
}  // namespace orevani
