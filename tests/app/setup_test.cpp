/*
 * Tests that run the application's start, window-close and shutdown code against fakes and judge
 * it by three traces: the ordered call list of the window host, the captured log lines and the
 * fields left in the application context. A fake platform supplies the microphone, hotkeys and
 * output services, and SetupFixture ties one to a test app with an empty secret store. Work that
 * goes on beside the start needs a Runtime in the context. Those tests hold it at a chosen point
 * through a blocking store, a held server, a file-system lock or a virtual clock, then release it
 * and wait for its log line. Guards declared in the tests release whatever is held before anything
 * waits for it, so a failed assertion ends the test instead of hanging it.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <latch>
#include <thread>

#include "app/shutdown.h"
#include "core/logging.h"
#include "platform/audio_input.h"
#include "platform/clipboard.h"
#include "platform/foreground_window.h"
#include "platform/keyboard.h"
#include "platform/notifier.h"
#include "services/api_keys.h"
#include "services/settings_service.h"
#include "local_llm/internal/client.h"
#include "local_llm/local_llm.h"
#include "testing/blocking_secret_store.h"
#include "testing/fake_process_supervisor.h"
#include "testing/held_local_server.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/release_site.h"
#include "testing/stepping_clock.h"
#include "shortcut/shortcuts.h"
#include "testing/fake_window_host.h"
#include "testing/test_app.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"
#include "testing/fake_audio_input.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_foreground_window.h"
#include "testing/fake_global_shortcut.h"
#include "testing/fake_key_tap.h"
#include "testing/fake_keyboard.h"
#include "testing/fake_notifier.h"
#include "testing/in_memory_secret_store.h"
#include "testing/damaged_database.h"
#include "testing/no_shm_vfs.h"
#include "coordinator/processing.h"
#include "testing/update_fixture.h"

namespace orevani {
namespace {

using RecordingWindowHost = test::FakeWindowHost;

// Reports success for any file and plays nothing, so no start can fail because of sound.
class SilentPlayer final : public audio::SoundPlayer {
 public:
  TextResult<void> play_file(const std::filesystem::path&) override { return {}; }
};

// What the executable builds from X11 and PulseAudio, as fakes: one default microphone.
SetupPlatform fake_platform(std::shared_ptr<platform::FakeAudioInput> mic = nullptr) {
  // Only a null argument gets the default microphone. A caller that passes a FakeAudioInput
  // without devices keeps it as it is, which is how the missing-microphone test gets a platform
  // with no default device.
  if (!mic) {
    mic = std::make_shared<platform::FakeAudioInput>();
    mic->add_device({"mic", "Test Mic"});
    mic->set_default("mic");
  }
  SetupPlatform p;
  // The lambda holds the shared pointer, so each call hands out the same microphone, and copies of
  // the platform share it as well.
  p.audio_input = [mic]() -> TextResult<std::shared_ptr<platform::AudioInput>> { return mic; };
  p.sound_player = [](std::shared_ptr<Clock>) { return std::make_shared<SilentPlayer>(); };
  p.key_tap = [](std::shared_ptr<Clock> clock) { return std::make_shared<platform::FakeKeyTap>(std::move(clock)); };
  p.global_shortcut = [] { return std::make_shared<platform::FakeGlobalShortcut>(); };
  // Unlike the other factories this one returns nothing: it fills four fields of the context it is
  // given. A test that wants to replace one of them has to wrap this function and overwrite the
  // field after it has run.
  p.output_services = [](AppContext& c) {
    c.foreground = std::make_shared<platform::FakeForegroundWindow>();
    c.clipboard = std::make_shared<platform::FakeClipboard>();
    c.keyboard = std::make_shared<platform::FakeKeyboard>();
    c.notifier = std::make_shared<platform::FakeNotifier>();
  };
  return p;
}

// Each test gets its own app, host and log capture. The platform is a plain member so that a test
// can swap a single factory before it calls run(). Tests that call run_setup again on the same
// context pass a separate host when they need a call list that starts empty.
struct SetupFixture : ::testing::Test {
  test::TestApp app;
  RecordingWindowHost host;
  std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
  log::Capture capture;
  SetupPlatform platform = fake_platform();

  // The store is empty, so a start takes the path for a missing API key unless the test puts one
  // in: the main window shows and the warning about the key is logged.
  SetupFixture() { app.ctx.secrets = secrets; }

  void store(std::string_view key, std::string_view value) {
    // The guard is released on return, so the start or a later store() can take the lock. A failed
    // ASSERT here leaves only this helper and marks the test as failed; the calling test carries
    // on.
    auto guard = app.lock();
    // The value is written as given, with no quoting added. Settings that hold text therefore need
    // their JSON quotes from the caller, as in "\"always\"", while true, false and numbers are
    // passed bare.
    ASSERT_TRUE(settings::upsert_setting(guard.conn(), key, value));
  }
  TextResult<void> run(std::vector<std::string> args = {"/usr/bin/orevani"}) { return run_setup(app.ctx, host, args, platform); }
  // Compares the whole recorded text, arguments included: "show_window widget" matches,
  // "show_window" alone would not.
  bool called(std::string_view call) const {
    return std::find(host.calls.begin(), host.calls.end(), call) != host.calls.end();
  }
  // Index of the first log line containing `needle`, or -1.
  int line_of(std::string_view needle) const {
    // Works on one snapshot of the lines, so an index stays comparable with later ones as the log
    // grows. Since -1 is smaller than any index, a check that one line comes before another proves
    // the first exists only if that is asserted separately.
    auto lines = capture.lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(SetupFixture, FirstStartShowsTheMainWindowAndRegistersStartAtLogin) {
  ASSERT_TRUE(run());
  // The whole list is compared, which fixes the order as well as the set of calls: the tray comes
  // before the widget, and the main window is shown last.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"create_main_window", "init_tray", "set_tray_menu",
                                                   "create_widget_window", "set_always_on_top widget",
                                                   "show_window widget", "show_main_window"}));
  EXPECT_TRUE(app.autostart->enabled);
  EXPECT_GE(line_of("Orevani v1.0.0 を起動しています..."), 0);
  EXPECT_GE(line_of("自動起動設定を同期しました: enabled=true"), 0);
  EXPECT_GE(line_of("VADモデルパス: /opt/orevani/resources/models/silero_vad_v4.onnx"), 0);
  int shown = line_of("[INFO] APIキーが未設定のため、メインウィンドウを表示します。");
  int warn = line_of("[WARN] OpenAI APIキーが未設定です。設定画面またはOPENAI_API_KEY環境変数で設定してください");
  int done = line_of("[INFO] Orevani の初期化が完了しました");
  // With the first index known to be at least 0, the two strict comparisons below also prove that
  // the warning and the completion line exist, because a missing line would give -1.
  ASSERT_GE(shown, 0);
  EXPECT_LT(shown, warn);
  EXPECT_LT(warn, done);
}

TEST_F(SetupFixture, VisibilityFollowsLaunchKeyAndStartMinimized) {
  // The rows spell out the precedence. A launch at login hides the window whatever the key and
  // start_minimized say. Otherwise a missing key shows it even with start_minimized on, as in the
  // last row, and only with a key present does start_minimized decide.
  struct Case {
    bool autostarted, key, minimized;
    const char* log;  // empty: no visibility line
    const char* action;
  } cases[] = {
      {true, false, false, "自動起動で起動しました。ウィンドウは非表示です。", "policy accessory"},
      {true, true, true, "自動起動で起動しました。ウィンドウは非表示です。", "policy accessory"},
      {false, true, true, "start_minimized=true のため、ウィンドウは非表示です。", "policy accessory"},
      {false, true, false, "", "show_main_window"},
      {false, false, true, "APIキーが未設定のため、メインウィンドウを表示します。", "show_main_window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.autostarted << c.key << c.minimized);
    // Every row gets its own app, secret store, host and capture, so no key, setting or log line
    // carries over from the row before.
    test::TestApp fresh;
    auto store = std::make_shared<platform::InMemorySecretStore>();
    if (c.key) ASSERT_TRUE(store->set_password(kKeyringService, kOpenAiKeyAccount, "sk-test"));
    fresh.ctx.secrets = store;
    {
      auto guard = fresh.lock();
      ASSERT_TRUE(settings::upsert_setting(guard.conn(), "start_minimized", c.minimized ? "true" : "false"));
    }
    RecordingWindowHost h;
    log::Capture lines;
    std::vector<std::string> args = {"/usr/bin/orevani"};
    if (c.autostarted) args.push_back("--autostarted");
    ASSERT_TRUE(run_setup(fresh.ctx, h, args, fake_platform()));
    // The visibility decision has to be the last thing the start asks of the host. The count below
    // adds that the main window is shown once or not at all, never earlier in the list.
    EXPECT_EQ(h.calls.back(), c.action);
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "show_main_window"),
              std::string(c.action) == "show_main_window" ? 1 : 0);
    // Each of the three texts must appear exactly when it is the one named by the row. For the row
    // with the empty log text no comparison is true, so all three must be absent.
    for (const char* text : {"自動起動で起動しました。ウィンドウは非表示です。", "start_minimized=true のため、ウィンドウは非表示です。",
                             "APIキーが未設定のため、メインウィンドウを表示します。"})
      EXPECT_EQ(lines.contains(text), std::string(c.log) == text) << text;
    EXPECT_EQ(lines.contains("[INFO] OpenAI APIキーが設定されています"), c.key);
  }
}

TEST_F(SetupFixture, FatalStepsEndTheStartWithTheirText) {
  // The main window comes before the tray, so this failure must leave the tray untouched and the
  // completion line unwritten. That line is checked before the further runs add to the same
  // capture.
  host.fail_main = "cannot open display";
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot open display");
  EXPECT_FALSE(called("init_tray"));
  EXPECT_EQ(line_of("Orevani の初期化が完了しました"), -1);

  RecordingWindowHost vad_host;
  // This failure comes back with a prefix in front of its cause, while the errors of the main
  // window and the tray are passed on word for word.
  vad_host.fail_resource = "no executable path";
  r = run_setup(app.ctx, vad_host, std::vector<std::string>{}, platform);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "VADモデルパスの解決に失敗: no executable path");

  RecordingWindowHost tray_host;
  tray_host.fail_tray = "no tray";
  r = run_setup(app.ctx, tray_host, std::vector<std::string>{}, platform);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray");
  // Shows that a tray failure ends the start at once: the widget, which comes later in the order,
  // is never asked for.
  EXPECT_EQ(std::count(tray_host.calls.begin(), tray_host.calls.end(), "create_widget_window"), 0);
}

TEST_F(SetupFixture, StartWiresEngineCaptureCoordinatorAndHotkeys) {
  ASSERT_TRUE(run());
  // The engine and the coordinator must be reachable in two ways, through the context's field and
  // under their registered name, so both are checked.
  ASSERT_TRUE(app.ctx.offline_engine);
  EXPECT_TRUE(has_shared(app.ctx, "OfflineTranscriptionEngine"));
  EXPECT_EQ(app.ctx.offline_engine->models_dir(), app.dir.path() / "models");
  ASSERT_TRUE(app.ctx.coordinator);
  EXPECT_TRUE(has_shared(app.ctx, "CoordinatorHandle"));
  EXPECT_EQ(app.ctx.coordinator->read_state(), RecordingState::Idle);
  EXPECT_TRUE(app.ctx.audio_input);
  EXPECT_TRUE(app.ctx.foreground && app.ctx.clipboard && app.ctx.keyboard && app.ctx.notifier);
  EXPECT_TRUE(has_shared(app.ctx, "HotkeyBindingState"));
  EXPECT_TRUE(has_shared(app.ctx, "ShortcutStatus"));
  EXPECT_TRUE(app.ctx.event_tap_listener);
  // Step order: the engine before the main window, the capture after the VAD path.
  EXPECT_LT(line_of("VADモデルパス:"), line_of("Orevani の初期化が完了しました"));
}

TEST_F(SetupFixture, NoMicrophoneEndsTheStartBeforeTheCoordinator) {
  struct Case {
    const char* name;
    SetupPlatform platform;
  };
  // Here the factory itself fails, while in the other case it succeeds and the device it returns
  // has no default. Both must end in the same message, and the cause "connection refused" does not
  // appear in it.
  auto unreachable = fake_platform();
  unreachable.audio_input = []() -> TextResult<std::shared_ptr<platform::AudioInput>> {
    return std::unexpected("connection refused");
  };
  Case cases[] = {
      {"no default device", fake_platform(std::make_shared<platform::FakeAudioInput>())},
      {"sound server unreachable", unreachable},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestApp fresh;
    RecordingWindowHost h;
    auto r = run_setup(fresh.ctx, h, std::vector<std::string>{}, c.platform);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "マイクが検出されません");
    // The start has to stop before it builds anything that would depend on the capture: there is
    // no coordinator, no hotkey binding and no tray icon left to undo.
    EXPECT_FALSE(fresh.ctx.coordinator);
    EXPECT_FALSE(fresh.ctx.hotkey_bindings);
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "init_tray"), 0);
  }
}

TEST_F(SetupFixture, AWidgetThatCannotBeCreatedIsLoggedAndTheStartGoesOn) {
  host.fail_widget = "widget broke";
  ASSERT_TRUE(run());
  EXPECT_GE(line_of("[ERROR] ウィジェットウィンドウの作成に失敗"), 0);
  // Only the general error line is logged; the host's own text is left out of the log. The widget
  // is the one window whose failure does not end the start, so the main window still shows.
  EXPECT_EQ(line_of("widget broke"), -1);
  EXPECT_FALSE(called("show_window widget"));
  EXPECT_TRUE(called("show_main_window"));
}

TEST_F(SetupFixture, WidgetShowsOnlyForThePresetAlwaysAtItsSavedPlace) {
  // For these presets the widget is still created and only left hidden, so it exists and can be
  // shown later without another start. The runs share one context, each with a host of its own to
  // keep the counts apart.
  for (const char* preset : {"\"recording_only\"", "\"hidden\"", "\"custom\""}) {
    RecordingWindowHost h;
    store("widget_display_preset", preset);
    ASSERT_TRUE(run_setup(app.ctx, h, std::vector<std::string>{}, platform));
    EXPECT_TRUE(h.has_window("widget")) << preset;
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "show_window widget"), 0) << preset;
  }
  store("widget_display_preset", "\"always\"");
  // Both positions are stored as signed numbers in text. The minus is kept and the leading plus is
  // accepted, so the expected move is to -120 and 400.
  store("widget_position_x", "-120");
  store("widget_position_y", "+400");
  // The saved x is negative, so the test supplies a monitor that begins at -1920 and is 1920 wide.
  // The point -120, 400 then lies on a screen.
  host.monitor_list = {{-1920, 0, 1920, 1080, 1.0}};
  ASSERT_TRUE(run());
  EXPECT_TRUE(called("move_window widget -120 400"));
  EXPECT_TRUE(called("show_window widget"));
}

TEST_F(SetupFixture, StoredHotkeysDecodeKeyNamesAndPassModifiersAsStored) {
  {
    // First read, with nothing stored: the defaults. The block ends before the calls to store()
    // because each of them takes the lock itself.
    auto guard = app.lock();
    auto t = shortcut::read_stored_hotkeys(guard.conn());
    EXPECT_EQ(t.toggle_key, "Space");
    EXPECT_EQ(t.toggle_modifiers, R"(["Ctrl","Shift"])");
    EXPECT_EQ(t.ptt_key, "KeyA");
  }
  store("toggle_hotkey_key", "Space2");  // not a JSON string: the default
  store("toggle_hotkey_modifiers", R"(["Cmd","Shift"])");
  // Blanks around a JSON string are allowed, so this still decodes to KeyB. The modifiers are not
  // decoded at all: the text of the array comes back exactly as stored, even when it is empty.
  store("ptt_hotkey_key", " \"KeyB\" ");
  store("ptt_hotkey_modifiers", "[]");
  auto guard = app.lock();
  auto t = shortcut::read_stored_hotkeys(guard.conn());
  EXPECT_EQ(t.toggle_key, "Space");
  EXPECT_EQ(t.toggle_modifiers, R"(["Cmd","Shift"])");
  EXPECT_EQ(t.ptt_key, "KeyB");
  EXPECT_EQ(t.ptt_modifiers, "[]");
}

TEST_F(SetupFixture, StartAtLoginFollowsTheSettingAndItsFailureOnlyWarns) {
  store("auto_start", "false");
  // Set to the opposite of the stored setting beforehand, so the false afterwards can only come
  // from the start having switched it off.
  app.autostart->enabled = true;
  ASSERT_TRUE(run());
  EXPECT_FALSE(app.autostart->enabled);
  EXPECT_GE(line_of("自動起動設定を同期しました: enabled=false"), 0);

  store("auto_start", "true");
  // A failure to register is reported as a warning and the start still succeeds. The line about
  // synchronising follows even so and names the wanted value, enabled=true; the first run logged
  // only enabled=false, so the match belongs to this run.
  app.autostart->fail_with = "read-only config";
  ASSERT_TRUE(run_setup(app.ctx, host, std::vector<std::string>{}, platform));
  EXPECT_GE(line_of("[WARN] 自動起動の有効化に失敗しました: read-only config"), 0);
  EXPECT_GE(line_of("自動起動設定を同期しました: enabled=true"), 0);
}

TEST_F(SetupFixture, TheLocalServerStartsInTheBackgroundOnlyWhenTheSettingsNeedIt) {
  // Starting and stopping a server yields an address on which nothing listens any more, so the
  // start finds no local server already answering there.
  test::MockHttpServer closed;
  closed.start();
  closed.stop();
  app.ctx.config.local_llm.base_url = closed.base_url();
  app.local_server->installed = true;
  ASSERT_TRUE(run());
  // The server is installed, yet with default settings no feature needs it: it must not be
  // started, and the log must not mention it either.
  EXPECT_EQ(app.local_server->starts.load(), 0);
  EXPECT_EQ(line_of("Ollama server"), -1);

  // A second app whose formatting is switched on and set to offline. That combination is what
  // makes the start launch the server, exactly once.
  test::TestApp needing;
  needing.ctx.config.local_llm.base_url = closed.base_url();
  needing.local_server->installed = true;
  {
    auto guard = needing.lock();
    ASSERT_TRUE(settings::upsert_setting(guard.conn(), "format_enabled", "true"));
    ASSERT_TRUE(settings::upsert_setting(guard.conn(), "output_rules_mode", R"("offline")"));
  }
  RecordingWindowHost h;
  ASSERT_TRUE(run_setup(needing.ctx, h, std::vector<std::string>{}, fake_platform()));
  EXPECT_EQ(needing.local_server->starts.load(), 1);
  EXPECT_GE(line_of("[WARN] Ollama server バージョン取得不可（未起動または応答不能）"), 0);
}

TEST(SetupUpdates, TheStartChecksOnceOnlyWithAutoUpdateOnAPortableInstall) {
  struct Case {
    const char* what;
    const char* auto_update;
    bool portable;
    bool checks;
  };
  const std::vector<Case> cases = {
      {"on, portable", "true", true, true},
      {"off", "false", true, false},
      {"on, system install", "true", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::UpdateFixture updates;
    test::TestApp app;
    app.ctx.secrets = std::make_shared<platform::InMemorySecretStore>();
    app.ctx.clock = updates.clock;
    app.ctx.runtime = std::make_shared<Runtime>();
    // An updater configuration in the context is what marks a portable install here. Without it
    // the start must not check, even when auto_update is on.
    if (c.portable) app.ctx.updater_config = std::make_shared<update::UpdaterConfig>(updates.config());
    {
      auto guard = app.lock();
      ASSERT_TRUE(settings::upsert_setting(guard.conn(), "auto_update", c.auto_update));
    }
    log::Capture capture;
    test::FakeWindowHost host;
    ASSERT_TRUE(run_setup(app.ctx, host, std::vector<std::string>{}, fake_platform()));
    EXPECT_NE(app.ctx.pending_update, nullptr);
    if (c.checks) {
      // The check first pauses on this virtual clock, so nothing happens until time moves. Each
      // poll adds a second, which carries the task past its pause without the test having to know
      // its length.
      EXPECT_TRUE(test::eventually([&] {
        updates.clock->advance(std::chrono::seconds(1));
        return capture.contains("[INFO] 最新バージョンです。");
      }));
      // The clock may have moved on further than the check needed, so a single request also shows
      // that the check does not repeat.
      EXPECT_EQ(updates.server.requests().size(), 1u);
      app.ctx.runtime->shutdown();  // the task has let go of what it held
    } else {
      // Time is moved on and the runtime shut down before the server's requests are read, so a
      // task started against the setting would have had its chance to show itself.
      updates.clock->advance(std::chrono::seconds(10));
      app.ctx.runtime->shutdown();
      EXPECT_TRUE(updates.server.requests().empty());
      EXPECT_FALSE(capture.contains("アップデート"));
    }
  }
}

// What the user was shown about the database, and from which thread.
struct Notice {
  std::string title, body;
  std::thread::id thread;
};

// Collects notices from whatever thread shows them, hence the mutex. The thread id is taken inside
// add(), so it names the thread that raised the notice, and notices() returns a copy that the test
// can read without the lock.
class NoticeLog {
 public:
  void add(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    notices_.push_back({title, body, std::this_thread::get_id()});
  }
  std::vector<Notice> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
};

// Writes to a shared log because the notifier itself belongs to the context; the test keeps the
// log and reads it after the app has been shut down.
class NoticeNotifier final : public platform::Notifier {
 public:
  explicit NoticeNotifier(std::shared_ptr<NoticeLog> log) : log_(std::move(log)) {}
  void show(const std::string& title, const std::string& body, const std::string&) override { log_->add(title, body); }

 private:
  std::shared_ptr<NoticeLog> log_;
};

TEST_F(SetupFixture, TheDatabaseIsCheckedBesideTheStartAndDamageIsShownWithTheFileLeftAlone) {
  struct Case {
    const char* what;
    bool damaged;
  };
  for (const Case c : {Case{"sound file", false}, Case{"damaged history table", true}}) {
    SCOPED_TRACE(c.what);
    test::TestApp fresh;
    fresh.ctx.secrets = secrets;
    fresh.ctx.runtime = std::make_shared<Runtime>();
    const auto file = fresh.dir / db::kDatabaseFileName;
    // Closes the connection before the file is damaged and its bytes are read. The start then
    // opens the file itself, and the comparison at the end has a fixed state to go by.
    fresh.ctx.database.reset();
    if (c.damaged) ASSERT_TRUE(test::damage_history_table(file));
    const std::string before = test::read_file(file);
    log::Capture logs;
    const auto line = [&logs](const std::string& needle) {
      const auto lines = logs.lines();
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
      return -1;
    };

    auto notified = std::make_shared<NoticeLog>();
    auto dialogs = std::make_shared<NoticeLog>();
    SetupPlatform p = fake_platform();
    // The capture copies the old function before the assignment replaces it. It runs first and
    // fills all the services; then the notifier alone is exchanged for the recording one.
    p.output_services = [base = p.output_services, notified](AppContext& ctx) {
      base(ctx);
      ctx.notifier = std::make_shared<NoticeNotifier>(notified);
    };
    p.notice_dialog = [dialogs](const std::string& title, const std::string& body) { dialogs->add(title, body); };
    RecordingWindowHost h;
    ASSERT_TRUE(run_setup(fresh.ctx, h, std::vector<std::string>{}, p));
    // The exit lets the runtime's tasks finish, the check among them; then the file is closed.
    on_exit(fresh.ctx);
    fresh.ctx.database.reset();

    const int done = line("Orevani の初期化が完了しました");
    ASSERT_GE(done, 0);
    if (!c.damaged) {
      // The result has to come after the line that ends the start, which shows that the start did
      // not wait for the check. A missing result would be -1 and fail as well.
      EXPECT_GT(line("[INFO] データベースの整合性チェック: 問題はありません"), done);
      EXPECT_TRUE(notified->notices().empty());
      EXPECT_TRUE(dialogs->notices().empty());
      EXPECT_EQ(line("データベースの破損"), -1);
      continue;
    }
    EXPECT_GT(line("[ERROR] データベースの破損を検出しました: " + file.string() + ": "), done);
    // The damage is announced through both channels, the notifier and the dialog, once each and
    // with the same text, which ends in the path of the file.
    for (const auto& [who, log] : {std::pair{"notifier", notified}, std::pair{"dialog", dialogs}}) {
      SCOPED_TRACE(who);
      const auto shown = log->notices();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, kDamagedDatabaseTitle);
      EXPECT_EQ(shown[0].body, std::string(kDamagedDatabaseBody) + "\n" + file.string());
      EXPECT_NE(shown[0].thread, std::this_thread::get_id()) << "the check ran on the thread of the start";
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the binary
    // contents of two files.
    EXPECT_TRUE(test::read_file(file) == before) << "the damaged file was changed";
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(std::filesystem::exists(file.string() + suffix)) << suffix;
  }
}

// Where the file system has no shared memory the check holds the writing connection for its whole
// run: neither the rest of the start (the main loop's thread) nor a settings read from another
// thread (a dictation's cue) waits for it.
TEST(SetupWithoutWal, NeitherTheStartNorASettingsReadWaitsForTheCheck) {
  test::NoShmVfs vfs;  // first, so it outlives every connection
  test::TestApp app;
  app.ctx.secrets = std::make_shared<platform::InMemorySecretStore>();
  app.ctx.runtime = std::make_shared<Runtime>();
  app.store("sound_effect", "false");
  app.ctx.database.reset();
  // The check is spawned once the main window shows: from there on its shared lock is held.
  struct HoldingHost final : test::FakeWindowHost {
    explicit HoldingHost(test::NoShmVfs& v) : vfs(v) {}
    // The hold is armed only after the window has been shown. Armed earlier, it would catch a
    // shared lock taken by the start's own reads and block the start itself.
    void show_main_window() override {
      test::FakeWindowHost::show_main_window();
      vfs.hold_next_shared_lock();
    }
    test::NoShmVfs& vfs;
  } host(vfs);
  log::Capture logs;
  // Locals are destroyed in reverse order: the release first, then the two futures, then this
  // exit. A future from std::async waits for its task in its destructor, so both tasks have ended
  // before the database is closed, and the file-system wrapper outlives them all.
  struct Exit {
    AppContext& ctx;
    ~Exit() {
      on_exit(ctx);
      ctx.database.reset();
    }
  } exit_app{app.ctx};
  std::future<TextResult<void>> started;
  std::future<Settings> cue;
  // Goes first: whatever still waits is let go before its future is waited for.
  struct Release {
    test::NoShmVfs& vfs;
    ~Release() { vfs.release_held(); }
  } release{vfs};

  started = std::async(std::launch::async,
                       [&] { return run_setup(app.ctx, host, std::vector<std::string>{}, fake_platform()); });
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the start waited for the check";
  ASSERT_TRUE(started.get());
  // Confirms that a lock really is being held. Without it, the read below could pass simply
  // because the check had not begun.
  ASSERT_TRUE(vfs.wait_until_held(std::chrono::seconds(10)));

  cue = std::async(std::launch::async, [&] { return read_settings_or_default(app.ctx.database.get()); });
  ASSERT_EQ(cue.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited for the check";
  EXPECT_FALSE(cue.get().sound_effect);
  // The check must not have reported yet. This proves that the settings were read while it was
  // still held and not after it had finished.
  EXPECT_FALSE(logs.contains("データベースの整合性チェック")) << "something else was held, not the check";

  vfs.release_held();
  EXPECT_TRUE(test::eventually([&] { return logs.contains("[INFO] データベースの整合性チェック: 問題はありません"); }));
}

TEST_F(SetupFixture, TheServerManagerLivesUnderTheDataDirectoryAndAnswersAtTheConfiguredAddress) {
  // Without a server in the context the start builds its own manager, using the process supervisor
  // from the platform; the cast below confirms the type it made.
  app.ctx.local_server = nullptr;
  app.ctx.config.local_llm.base_url = "http://127.0.0.1:7";
  platform.processes = [] { return std::make_shared<test::FakeProcessSupervisor>(); };
  ASSERT_TRUE(run());
  auto manager = std::dynamic_pointer_cast<OllamaManager>(app.ctx.local_server);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->base_dir(), *app.ctx.paths->data_dir() / "ollama");
  EXPECT_EQ(manager->base_url(), "http://127.0.0.1:7");
}

TEST_F(SetupFixture, TheStartUpTaskInstallsTheServerWhenTheSettingsNeedIt) {
  test::MockHttpServer closed;
  closed.start();
  closed.stop();
  app.ctx.config.local_llm.base_url = closed.base_url();
  test::ReleaseSite site(test::archive_bytes(test::release_entries()));
  app.ctx.config.local_llm.release = site.release();
  // Translation switched on and set to offline makes the local server necessary. As no binary is
  // installed yet, the start has to download and unpack one from the release site before it can
  // launch it.
  store("translation_enabled", "true");
  store("translation_mode", R"("offline")");
  app.ctx.local_server = nullptr;
  app.ctx.clock = std::make_shared<test::SteppingClock>();  // the start polls without waiting
  platform.processes = [] { return std::make_shared<test::FakeProcessSupervisor>(); };
  ASSERT_TRUE(run());

  ASSERT_TRUE(app.ctx.ollama_manager());
  EXPECT_TRUE(app.ctx.ollama_manager()->is_binary_installed());
  EXPECT_GE(line_of("Ollama バイナリ未インストール。自動ダウンロードを開始します"), 0);
  EXPECT_GE(line_of("Ollamaバイナリのダウンロードが完了しました"), 0);
  const auto progress = app.events->payloads("ollama-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["phase"], "extracting");
}

// The start's own downloads wait on others for minutes at worst (the local server's install and
// start, the update check after its pause): with one worker for the quick task commands, an
// ordinary command is still answered while they wait.
TEST(SetupPools, TheStartUpTasksLeaveTheQuickWorkersFree) {
  test::MockHttpServer closed;
  closed.start();
  closed.stop();
  struct Case {
    const char* what;
    // Makes the start launch the task and hold it; answers what lets it go.
    std::function<std::function<void()>(test::TestApp&)> hold;
  };
  const Case cases[] = {
      {"local server", [&](test::TestApp& app) -> std::function<void()> {
         // The start of this server blocks until release() is called, so the task that launched it
         // stays occupied for as long as the test wants.
         auto server = std::make_shared<test::HeldLocalServer>();
         app.ctx.local_server = server;
         app.ctx.config.local_llm.base_url = closed.base_url();
         auto guard = app.lock();
         EXPECT_TRUE(settings::upsert_setting(guard.conn(), "translation_enabled", "true"));
         EXPECT_TRUE(settings::upsert_setting(guard.conn(), "translation_mode", R"("offline")"));
         return [server] { server->release(); };
       }},
      {"update check", [](test::TestApp& app) -> std::function<void()> {
         // Shared ownership lets the fixture live on in the returned function, which still needs
         // its clock and server after hold has returned.
         auto updates = std::make_shared<test::UpdateFixture>();
         app.ctx.clock = updates->clock;  // its pause lasts until the clock moves
         app.ctx.updater_config = std::make_shared<update::UpdaterConfig>(updates->config());
         auto guard = app.lock();
         EXPECT_TRUE(settings::upsert_setting(guard.conn(), "auto_update", "true"));
         return [updates] {
           auto capture = std::make_shared<log::Capture>();
           EXPECT_TRUE(test::eventually([&] {
             updates->clock->advance(std::chrono::seconds(1));
             return capture->contains("最新バージョンです。");
           }));
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestApp app;
    app.ctx.secrets = std::make_shared<platform::InMemorySecretStore>();
    // One worker for quick tasks makes the test strict: if a waiting start-up task occupied it,
    // the get_settings command would have no thread left to answer it.
    app.ctx.runtime = std::make_shared<Runtime>(nullptr, RuntimeSizes{.async = 1});
    test::FakeWindowHost host;
    // The hold is put in place while this object is initialised, before the start runs. On the way
    // out the task is let go first and the runtime shut down second, since a shutdown that waits
    // for a held task would not return.
    struct LetGo {
      std::function<void()> fn;
      std::shared_ptr<Runtime> runtime;
      ~LetGo() {
        if (fn) fn();
        runtime->shutdown();
      }
    } let_go{c.hold(app), app.ctx.runtime};
    ASSERT_TRUE(run_setup(app.ctx, host, std::vector<std::string>{}, fake_platform()));

    auto answer = app.send("get_settings");
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

// Whether a key is stored is asked of the secret store, which may wait on its unlock prompt: the
// start completes meanwhile, the window that does not depend on the answer shows at once, and the
// rest comes with the answer.
TEST(SetupKeyLookup, ALockedSecretStoreHoldsUpNeitherTheStartNorTheWindowThatDoesNotNeedIt) {
  struct Case {
    bool minimized;
    bool shown_before_the_answer;
  };
  // Without start_minimized the window shows whether or not a key exists, so it must not wait.
  // With it, the window stays hidden if there is a key and shows if there is none, so the decision
  // depends on the answer.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.minimized);
    test::TestApp app;
    auto locked = std::make_shared<test::BlockingSecretStore>();
    app.ctx.secrets = locked;
    app.ctx.runtime = std::make_shared<Runtime>();
    {
      auto guard = app.lock();
      ASSERT_TRUE(settings::upsert_setting(guard.conn(), "start_minimized", c.minimized ? "true" : "false"));
    }
    test::FakeWindowHost host;
    log::Capture capture;
    const auto shown = [&] { return std::count(host.calls.begin(), host.calls.end(), "show_main_window"); };

    std::future<TextResult<void>> started;
    // Declared after the future and therefore destroyed before it. The store is released first,
    // then the start is awaited, then the runtime ends; the start uses the context, so it must be
    // over before the app goes. The future is held by reference because it is assigned only below.
    struct LetGo {
      test::BlockingSecretStore& store;
      std::future<TextResult<void>>& started;
      Runtime& runtime;
      ~LetGo() {
        store.release();
        if (started.valid()) started.wait();
        runtime.shutdown();
      }
    } let_go{*locked, started, *app.ctx.runtime};
    // Runs on a thread of its own so that a start stuck on the locked store shows up as a timeout
    // and not as a test that never ends.
    started = std::async(std::launch::async,
                         [&] { return run_setup(app.ctx, host, std::vector<std::string>{}, fake_platform()); });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(started.get());
    EXPECT_TRUE(capture.contains("[INFO] Orevani の初期化が完了しました"));
    EXPECT_EQ(shown(), c.shown_before_the_answer ? 1 : 0);
    EXPECT_FALSE(capture.contains("OpenAI APIキー"));

    locked->release();
    // The warning is the answer's last step.
    ASSERT_TRUE(test::eventually([&] { return capture.contains("OpenAI APIキーが未設定です"); }));
    // One showing in both cases: the window shown early is not shown a second time when the answer
    // arrives, and the one that waited is shown now.
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(capture.contains("[INFO] APIキーが未設定のため、メインウィンドウを表示します。"));
    EXPECT_TRUE(capture.contains(
        "[WARN] OpenAI APIキーが未設定です。設定画面またはOPENAI_API_KEY環境変数で設定してください"));
  }
}

// The answer comes on a worker after the start has returned: the lookup keeps the window host it
// answers on instead of borrowing the start's reference.
TEST(SetupKeyLookup, TheLookupKeepsTheWindowHostItAnswersOn) {
  test::TestApp app;
  auto locked = std::make_shared<test::BlockingSecretStore>();
  app.ctx.secrets = locked;
  app.ctx.runtime = std::make_shared<Runtime>();
  auto host = std::make_shared<test::FakeWindowHost>();
  app.ctx.window_host = host;
  log::Capture capture;
  struct LetGo {
    test::BlockingSecretStore& store;
    Runtime& runtime;
    ~LetGo() {
      store.release();
      runtime.shutdown();
    }
  } let_go{*locked, *app.ctx.runtime};
  ASSERT_TRUE(run_setup(app.ctx, *host, std::vector<std::string>{}, fake_platform()));
  // Drops the context's reference, so a count above 1 means that the pending lookup has one of its
  // own.
  app.ctx.window_host.reset();
  ASSERT_GT(host.use_count(), 1) << "nothing but the test holds the host the lookup answers on";

  // Watches the host without keeping it alive. After the test lets go of its own reference, the
  // host must survive until the answer has been handled and then be destroyed, which shows that
  // the lookup does not hold on to it for good.
  const std::weak_ptr<test::FakeWindowHost> kept = host;
  host.reset();
  locked->release();
  EXPECT_TRUE(test::eventually([&] { return capture.contains("OpenAI APIキーが未設定です"); }));
  EXPECT_TRUE(test::eventually([&] { return kept.expired(); }));
}

// The argument counts at any position, the first included, but only as a complete match: a value
// appended with = or a single dash is refused, and an empty list is simply false.
TEST(AutostartedLaunch, MatchesTheExactArgumentOnly) {
  EXPECT_TRUE(is_autostarted_launch(std::vector<std::string>{"/bin/orevani", "--autostarted"}));
  EXPECT_TRUE(is_autostarted_launch(std::vector<std::string>{"--autostarted"}));
  EXPECT_FALSE(is_autostarted_launch(std::vector<std::string>{"/bin/orevani", "--autostarted=1", "-autostarted"}));
  EXPECT_FALSE(is_autostarted_launch(std::vector<std::string>{}));
}

// Closing never destroys a window. The main window goes through a host call of its own, while the
// others get a plain hide by name, and reopening brings back the main window.
TEST(WindowClose, MainHidesWithPolicyOthersOnlyHide) {
  RecordingWindowHost host;
  log::Capture capture;
  on_window_close_requested(host, "main");
  on_window_close_requested(host, "widget");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hide_main_window", "hide_window widget"}));
  EXPECT_TRUE(capture.contains("ウィンドウ 'main' の閉じるボタンが押されました（非表示にします）"));
  EXPECT_TRUE(capture.contains("ウィンドウ 'widget' の閉じるボタンが押されました（非表示にします）"));
  on_reopen(host);
  EXPECT_EQ(host.calls.back(), "show_main_window");
}

// A server whose stop blocks until released.
struct StuckServer final : LocalLlmServer {
  bool is_binary_installed() const override { return true; }
  AppResult<void> ensure_running() override { return {}; }
  void stop_server() override {
    std::unique_lock lock(mutex);
    // The predicate covers a release that came before the wait as well as wake-ups without a
    // cause. The flag is set under the same mutex, so the notification cannot be missed.
    cv.wait(lock, [&] { return released; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
};

TEST(Shutdown, StopWaitsForTheServerButAtMostTenSeconds) {
  VirtualClock clock;
  log::Capture capture;
  auto quick = std::make_shared<test::FakeLocalServer>();
  // The virtual clock is never moved here, so the call can return only because the stop has
  // finished, not because the time ran out.
  EXPECT_TRUE(stop_local_server_with_timeout(quick, clock));
  EXPECT_EQ(quick->stops.load(), 1);
  EXPECT_FALSE(capture.contains("タイムアウト"));

  auto stuck = std::make_shared<StuckServer>();
  // Starts as true so that the false checked after the join must have come from the call.
  bool finished = true;
  std::thread waiter([&] { finished = stop_local_server_with_timeout(stuck, clock); });
  // Time may move only once the waiter is waiting on the clock; moved earlier, it would not count
  // towards the limit. After 9999 ms there must be no timeout, and one more millisecond reaches
  // the ten seconds exactly.
  ASSERT_TRUE(test::settled(clock));
  clock.advance(std::chrono::milliseconds(9999));
  ASSERT_TRUE(test::settled(clock));
  EXPECT_FALSE(capture.contains("タイムアウト"));
  clock.advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_FALSE(finished);
  EXPECT_TRUE(capture.contains("[WARN] Ollamaサーバーのシャットダウンがタイムアウト（10秒）しました"));
  stuck->release();
}

TEST(Shutdown, ExitLogsCompletionAfterTheStop) {
  test::TestApp app;
  log::Capture capture;
  on_exit(app.ctx);
  EXPECT_EQ(app.local_server->stops.load(), 1);
  EXPECT_TRUE(capture.contains("[INFO] アプリケーション終了処理が完了しました"));
}


TEST(Shutdown, StepsRunInOrderAndAnOverrunIsLoggedWithoutHoldingUpTheRest) {
  VirtualClock clock;
  log::Capture capture;
  std::mutex mutex;
  std::vector<std::string> ran;
  const auto note = [&](std::string name) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(name));
  };
  // Shared and captured by value, so the latch stays alive for the stuck step, which is still
  // waiting on it after run_shutdown_steps has given up on it.
  auto release = std::make_shared<std::latch>(1);
  const std::vector<ShutdownStep> steps = {
      {"first", std::chrono::seconds(1), [&] { note("first"); }, {}},
      {"stuck", std::chrono::seconds(2), [&, release] { note("stuck"); release->wait(); }, {}},
      {"last", std::chrono::seconds(1), [&] { note("last"); }, {}},
  };
  std::vector<std::string> overrun;
  std::thread runner([&] { overrun = run_shutdown_steps(steps, clock); });
  // Both conditions are needed. Two entries show that the stuck step has begun, and a waiter on
  // the clock shows that its limit is being timed; only then does moving the clock count against
  // the two seconds.
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return ran.size() == 2 && clock.waiters() > 0;
  }));
  // At 1999 ms the last step must not have begun. The next millisecond completes the 2000, the
  // stuck step is recorded as overrun, and the last one runs although the second has not returned.
  clock.advance(std::chrono::milliseconds(1999));
  ASSERT_TRUE(test::settled(clock));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran.size(), 2u);
  }
  clock.advance(std::chrono::milliseconds(1));
  runner.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "stuck", "last"}));
  EXPECT_EQ(overrun, std::vector<std::string>{"stuck"});
  EXPECT_TRUE(capture.contains("[WARN] 終了処理 'stuck' が2000ms以内に終わりませんでした"));
  release->count_down();
}

TEST(Shutdown, ASwitchsStartStillWaitingDoesNotBringTheServerBackAfterTheStop) {
  test::TestApp app;
  app.ctx.runtime = std::make_shared<Runtime>();
  auto server = std::make_shared<test::HeldLocalServer>();
  app.ctx.local_server = server;
  app.ctx.local_server_wanted = std::make_shared<LocalLlmWantedState>(
      server, *app.ctx.database,
      [runtime = app.ctx.runtime](std::function<void()> task) { runtime->spawn_waiting(std::move(task)); });
  {
    auto guard = app.lock();
    ASSERT_TRUE(settings::upsert_setting(guard.conn(), "translation_enabled", "true"));
    ASSERT_TRUE(settings::upsert_setting(guard.conn(), "translation_mode", R"("offline")"));
  }
  // The first change starts the server and is held inside that start. The second one then queues
  // behind it, and this queued start is the one that must not happen after the exit.
  app.ctx.local_server_wanted->settings_changed({});
  ASSERT_TRUE(test::eventually([&] { return server->starts() == 1; }));
  app.ctx.local_server_wanted->settings_changed({});  // waits behind the held start

  on_exit(app.ctx);
  server->release();
  EXPECT_EQ(server->starts(), 1);
  // The exit makes the held start give up and then stops the server. The release comes only
  // afterwards, when a start still in the queue would be free to go through; the count of 1 shows
  // that none did.
  EXPECT_EQ(server->calls(), (std::vector<std::string>{"start given up", "stop"}));
  EXPECT_FALSE(server->running());
}

TEST_F(SetupFixture, ExitStopsEveryThreadInOrder) {
  app.ctx.runtime = std::make_shared<Runtime>();
  ASSERT_TRUE(run());
  // Taken before the exit so that it can be asked afterwards without touching the coordinator. The
  // wait of zero seconds demands that the coordinator had already ended when on_exit returned.
  auto finished = app.ctx.coordinator->finished();
  on_exit(app.ctx);
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const int listener = line_of("CGEventTap listener: runloop 復帰（停止要求を受領）");
  const int coordinator = line_of("Coordinatorの停止が要求されました。終了します");
  const int capture_end = line_of("音声キャプチャスレッドを終了しました");
  const int done = line_of("[INFO] アプリケーション終了処理が完了しました");
  // As the first index is at least 0, the rising chain also proves that the other lines exist:
  // hotkey listener, coordinator, audio capture, completion.
  ASSERT_GE(listener, 0);
  EXPECT_LT(listener, coordinator);
  EXPECT_LT(coordinator, capture_end);
  EXPECT_LT(capture_end, done);
  EXPECT_EQ(app.local_server->stops.load(), 1);
  // Nothing the exit stopped takes work afterwards: the task is let go at once, never run.
  std::atomic<bool> ran{false};
  std::promise<void> let_go;
  auto gone = let_go.get_future();
  // A shared_ptr built with a deleter calls it even for a null pointer. The guard lives in the
  // task's closure, so the promise is fulfilled as soon as the closure is destroyed, whether the
  // task ran or not; the flag tells the two apart.
  app.ctx.runtime->spawn([&ran, guard = std::shared_ptr<void>(nullptr, [&](void*) { let_go.set_value(); })] {
    ran = true;
  });
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orevani
