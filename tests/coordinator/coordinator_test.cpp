/*
 * Runs a coordinator against fakes and checks what leaves it: state events, log lines,
 * notifications, sounds, the history row and the paste. Commands are handled on the coordinator's
 * own thread, so a test posts one and then waits with eventually() for a visible effect before it
 * checks the rest. Time is a fake clock moved by clock->advance() or, where the coordinator needs
 * several timer steps, by an AutoAdvance in scope. Dependencies go into deps before start(), and
 * commands are kept more than 30 ms apart unless the debounce itself is tested. The
 * RecordingCommands tests at the end use a bare channel in place of a running coordinator.
 */
#include <filesystem>
#include <fstream>

#include "coordinator_fixture.h"
#include "speech/speech.h"
#include "testing/log_capture.h"

#include <latch>

namespace orevani::test {
namespace {

using std::chrono::milliseconds;
using Cmd = CoordinatorCommand;

// Start is accepted at 0 ms, the stop at 20 ms is dropped, the stop at 40 ms is taken. If a
// dropped command also moved the time, the last stop would be 20 ms after it and be dropped as
// well.
TEST_F(CoordinatorTest, DebounceDropsOnlyCommandsWithin30msOfTheLastAcceptedOne) {
  start();
  // The very first command is never debounced.
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));

  clock->advance(milliseconds(20));
  post(Cmd::StopRecording);
  // The log line is the proof that the stop was handled. The state was Recording before it too, so
  // checking the state alone would pass before the coordinator had looked at the command.
  ASSERT_TRUE(eventually([&] { return logs.contains("イベントをデバウンス: StopRecording"); }));
  EXPECT_EQ(state(), RecordingState::Recording);

  // 40 ms after the accepted start: the dropped stop did not move the last-command time.
  clock->advance(milliseconds(20));
  post(Cmd::StopRecording);
  ASSERT_TRUE(eventually([&] { return capture->stops == 1; }));
  EXPECT_TRUE(wait_idle_after_processing());
}

// Here the time does move: the stop at 1000 ms does nothing in Idle but counts as accepted. The
// start at 1020 ms is therefore dropped, and the one at 1040 ms passes because it is 40 ms after
// that stop.
TEST_F(CoordinatorTest, CommandIgnoredForItsStateStillMovesTheLastCommandTime) {
  start();
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);  // ignored in Idle, but passes the debounce
  ASSERT_TRUE(eventually([&] { return logs.contains("録音停止要求を無視（録音中ではない）"); }));
  clock->advance(milliseconds(20));
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return logs.contains("イベントをデバウンス: StartRecording"); }));
  EXPECT_EQ(state(), RecordingState::Idle);
  // Neither the ignored stop nor the debounced start may announce a state.
  EXPECT_TRUE(state_events().empty());
  clock->advance(milliseconds(20));
  post(Cmd::StartRecording);
  EXPECT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
}

TEST_F(CoordinatorTest, DictationRunsRecordingProcessingIdleWithHistoryAndPaste) {
  // At 16 samples per millisecond this is 1500.06 ms, and 1500 is expected below. The duration
  // comes from the samples, not from the 3000 ms that pass on the clock, and the fraction is
  // dropped.
  capture->sample_count = 24001;
  clipboard->content = "before";
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(3000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());

  EXPECT_EQ(state_events(), (std::vector<std::string>{"recording", "processing", "idle"}));
  // The event and the paste carry the output text with its full stop. The history row keeps the
  // raw transcript beside it.
  EXPECT_EQ(app.events->payloads("transcription-complete"), (std::vector<Json>{Json("こんにちは。")}));
  EXPECT_EQ(pipeline->last_duration_ms, 1500u);
  EXPECT_EQ(pipeline->last_samples, 24001u);
  EXPECT_FALSE(pipeline->last_context.has_value());  // formatting off: no context
  EXPECT_EQ(pasted, (std::vector<std::string>{"こんにちは。"}));
  // The paste goes through the clipboard, so the user's earlier content has to be put back
  // afterwards.
  EXPECT_EQ(clipboard->current(), "before");
  EXPECT_EQ(sounds->cues(), (std::vector<coordinator::SoundCue>{coordinator::SoundCue::Start, coordinator::SoundCue::Stop,
                                                                coordinator::SoundCue::Complete}));
  // One tray update for each of the three state events above.
  EXPECT_EQ(tray_updates, 3);

  // Declared before the statement, so the statement is destroyed first and the lock is held for as
  // long as rows are read.
  auto guard = app.lock();
  auto stmt = guard->prepare(
      "SELECT original_text, translated_text, output_text, transcription_language, transcription_mode, "
      "transcription_model, duration_ms FROM history");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), "こんにちは");
  // Nothing was translated, which is stored as NULL and not as a copy of the original.
  EXPECT_TRUE(stmt->is_null(1));
  EXPECT_EQ(stmt->text(2), "こんにちは。");
  EXPECT_EQ(stmt->text(3), "ja");
  EXPECT_EQ(stmt->text(4), "offline");
  EXPECT_EQ(stmt->text(5), "whisper-tiny");
  EXPECT_EQ(stmt->integer(6), 1500);
}

// The hook takes a snapshot of the state events from inside the paste. It replaces the fixture's
// hook, so it has to call clipboard->paste() itself. The snapshot is read after idle was seen, by
// which time the paste has written it.
TEST_F(CoordinatorTest, IdleIsAnnouncedOnlyAfterTheOutputStep) {
  std::vector<std::string> events_at_paste;
  keyboard->on_paste = [&] {
    clipboard->paste();
    events_at_paste = state_events();
  };
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());
  EXPECT_EQ(events_at_paste, (std::vector<std::string>{"recording", "processing"}));
}

// The limit is compared in samples, not in the rounded seconds of the log: 8000 samples are
// exactly 0.5 s and are kept, while 7999 are dropped although both print as 0.5. The 7200 case is
// 0.45 s, which also rounds up to 0.5 in the message.
TEST_F(CoordinatorTest, ShortRecordingsAreDroppedAtHalfASecond) {
  struct Case {
    std::size_t samples;
    bool processed;
    const char* log;
  };
  for (const Case& c : {Case{7999, false, "録音時間が短すぎます (0.5秒)"}, Case{7200, false, "録音時間が短すぎます (0.5秒)"},
                        Case{8000, true, "録音データ: 0.5秒 (8000 サンプル)"},
                        Case{24000, true, "録音データ: 1.5秒 (24000 サンプル)"},
                        Case{196800, true, "録音データ: 12.3秒 (196800 サンプル)"}}) {
    SCOPED_TRACE(c.samples);
    // One coordinator serves all the cases, so the events are cleared and pipeline runs are
    // counted as a difference for each round.
    app.events->clear();
    capture->sample_count = c.samples;
    const int runs_before = pipeline->run_count();
    if (!handle) start();
    // Gets past the debounce, which still remembers the stop of the previous case.
    clock->advance(milliseconds(1000));
    post(Cmd::StartRecording);
    ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
    clock->advance(milliseconds(1000));
    post(Cmd::StopRecording);
    if (c.processed) {
      ASSERT_TRUE(wait_idle_after_processing());
      EXPECT_EQ(state_events(), (std::vector<std::string>{"recording", "processing", "idle"}));
    } else {
      // A dropped recording goes straight from recording to idle without a processing event, so
      // this branch waits for the number of events instead of wait_idle_after_processing().
      ASSERT_TRUE(eventually([&] { return state_events().size() == 2; }));
      EXPECT_EQ(state_events(), (std::vector<std::string>{"recording", "idle"}));
    }
    EXPECT_TRUE(logs.contains(c.log));
    EXPECT_EQ(pipeline->run_count() - runs_before, c.processed ? 1 : 0);
  }
}

// The clock is brought to 359'950 ms in two steps, where the recording must still run, and then
// creeps over the limit.
TEST_F(CoordinatorTest, RecordingStopsItselfAt360Seconds) {
  // 5,760,000 samples, which at 16 per millisecond give the 360'000 ms expected at the end.
  capture->sample_count = 360 * 16000;
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  settle();
  clock->advance(milliseconds(359'900));
  settle();
  clock->advance(milliseconds(50));
  settle();
  EXPECT_EQ(state(), RecordingState::Recording);
  EXPECT_EQ(capture->stops, 0);

  {
    // Steps of 1 ms keep the overshoot small enough for the upper bound below. The scope ends the
    // advancing before the clock is read.
    AutoAdvance advance(*clock, milliseconds(1));
    ASSERT_TRUE(eventually([&] { return capture->stops == 1; }));
  }
  EXPECT_TRUE(logs.contains("最大録音時間 (360秒) に達しました。自動停止します"));
  // Measured from the clock's epoch, not from the start of the recording. The stop has to come
  // less than 300 ms after the limit.
  EXPECT_LT(clock->now().time_since_epoch(), milliseconds(360'300));
  ASSERT_TRUE(wait_idle_after_processing());
  EXPECT_EQ(pipeline->last_duration_ms, 360'000u);
}

TEST_F(CoordinatorTest, SilenceReportStopsTheRecording) {
  set("silence_threshold_sec", "5");
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  // The capture is given the threshold and the auto-stop flag when it starts, since it is the
  // capture that detects the silence.
  EXPECT_EQ(capture->last_threshold, 5u);
  EXPECT_TRUE(capture->last_auto_stop);
  // The report alone stops nothing. The coordinator looks for it on a timer while recording, so
  // the clock has to move before the stop is requested.
  capture->report_silence();
  {
    AutoAdvance advance(*clock);
    ASSERT_TRUE(eventually([&] { return capture->stops == 1; }));
  }
  EXPECT_TRUE(logs.contains("VADから無音自動停止通知を受信しました"));
  EXPECT_TRUE(wait_idle_after_processing());
}

// Each case fails before anything is recorded. The event carries a fixed kind whatever the
// language, while the notification is translated; "fr" has no texts of its own here and gets the
// English ones. The offline cases have a key set, which does not help them.
TEST_F(CoordinatorTest, FailedPreflightEmitsTheKindAndNotifiesInTheChosenLanguage) {
  struct Case {
    const char* mode;
    const char* language;
    std::optional<std::string> key;
    const char* kind;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"\"online\"", "\"ja\"", std::nullopt, "api_error", "APIエラー", "APIキーを確認してください"},
      {"\"online\"", "\"en\"", std::string(""), "api_error", "API Error", "Please check your API key"},
      {"\"offline\"", "\"ja\"", std::string("sk"), "model_not_downloaded", "モデル未ダウンロード",
       "設定画面からモデルをダウンロードしてください"},
      {"\"offline\"", "\"fr\"", std::string("sk"), "model_not_downloaded", "Model Not Downloaded",
       "Please download a model from settings"},
  };
  // Matches no model id in use, so the offline cases find nothing downloaded.
  downloaded_model = "none-downloaded";
  start();
  // Settings and key change while the coordinator runs, so this also shows that they are read for
  // each start command and not once at launch.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + c.language);
    app.events->clear();
    set("transcription_mode", c.mode);
    set("language", c.language);
    api_key = c.key;
    // The notifier keeps what it has shown across the cases, so each round waits for exactly one
    // more.
    const auto shown_before = notifier->shown().size();
    clock->advance(milliseconds(1000));
    post(Cmd::StartRecording);
    ASSERT_TRUE(eventually([&] { return notifier->shown().size() == shown_before + 1; }));
    EXPECT_EQ(app.events->payloads("transcription-error"), (std::vector<Json>{Json(c.kind)}));
    const auto shown = notifier->shown().back();
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.sound, "Default");
    EXPECT_EQ(state(), RecordingState::Idle);
    EXPECT_TRUE(state_events().empty());
  }
  // The check comes before the microphone is opened and before the start sound, so a refused start
  // is silent.
  EXPECT_EQ(capture->starts, 0);
  EXPECT_TRUE(sounds->cues().empty());
}

// The model exists when the coordinator starts and is deleted before the command. The start is
// refused only if the file is looked up at that moment instead of being remembered.
TEST_F(CoordinatorTest, DeletingTheChosenModelLeavesTheNextDictationWithNotDownloaded) {
  ModelManager models(app.events, clock, nullptr, app.dir.path());
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is deleted.
  std::ofstream(models.models_dir() / "ggml-tiny.bin") << "model";
  // The directory is copied into the lambda. The function is stored in the fixture's deps, which
  // outlive the local ModelManager.
  deps.is_model_downloaded = [dir = models.models_dir()](const std::string& id) { return is_model_downloaded(dir, id); };
  set("transcription_mode", "\"offline\"");
  set("offline_model", "\"whisper-tiny\"");
  start();
  ASSERT_TRUE(models.delete_model("whisper-tiny", nullptr));
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return !app.events->payloads("transcription-error").empty(); }));
  EXPECT_EQ(app.events->payloads("transcription-error"), std::vector<Json>{"model_not_downloaded"});
  EXPECT_EQ(state(), RecordingState::Idle);
  EXPECT_EQ(capture->starts, 0);
}

// "cloud" is neither "online" nor "offline", so the missing key is not looked at and recording
// begins.
TEST_F(CoordinatorTest, OtherTranscriptionModesStartWithoutPreflight) {
  set("transcription_mode", "\"cloud\"");
  api_key = std::nullopt;
  start();
  post(Cmd::StartRecording);
  EXPECT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
}

// The start seems to succeed and the state becomes Recording; the failure shows only when the stop
// is refused. It is then reported as a missing microphone, not as a transcription error.
TEST_F(CoordinatorTest, CaptureThatNeverStartedEndsInMicNotFound) {
  capture->stop_mode = FakeCapture::StopMode::Refuse;
  set("language", "\"en\"");
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(eventually([&] { return notifier->shown().size() == 1; }));
  EXPECT_EQ(state(), RecordingState::Idle);
  EXPECT_EQ(app.events->payloads("transcription-error"), (std::vector<Json>{Json("mic_not_found")}));
  EXPECT_EQ(notifier->shown()[0].title, "Mic Not Found");
  // The translated sentence comes first, then a blank line and the raw error, which stays in
  // Japanese whatever the language setting.
  EXPECT_EQ(notifier->shown()[0].body, "No microphone detected\n\n音声ストリームの開始に失敗しました: 録音中ではありません");
  EXPECT_TRUE(logs.contains("録音停止に失敗: 音声ストリームの開始に失敗しました: 録音中ではありません"));
  EXPECT_EQ(pipeline->run_count(), 0);
}

// The stop request is never answered. The coordinator's thread waits for it up to 5 s of clock
// time, and a command posted meanwhile stays in the queue.
TEST_F(CoordinatorTest, SilentCaptureReturnsToIdleAfterFiveSecondsAndThenTakesQueuedCommands) {
  capture->stop_mode = FakeCapture::StopMode::Hang;
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  // The wait for the answer has to begin before the clock moves, or the 4990 ms below would not
  // count towards it.
  ASSERT_TRUE(eventually([&] { return capture->stops == 1; }));
  // Posted 0 ms after the stop on the clock, yet not debounced: the time is compared when the
  // command is taken from the queue, 5010 ms later.
  post(Cmd::StartRecording);  // waits in the queue meanwhile
  clock->advance(milliseconds(4990));
  settle();
  EXPECT_EQ(state(), RecordingState::Recording);
  // Set before the timeout passes, so that the second recording gets a capture that answers its
  // stop.
  capture->stop_mode = FakeCapture::StopMode::Samples;
  clock->advance(milliseconds(20));
  ASSERT_TRUE(eventually([&] { return capture->starts == 2; }));
  EXPECT_TRUE(logs.contains("録音停止に失敗: 音声ストリームの開始に失敗しました: 録音停止のタイムアウト: timed out waiting on channel"));
  // The state event follows the capture's start on the coordinator's thread.
  const std::vector<std::string> expected{"recording", "idle", "recording"};
  EXPECT_TRUE(eventually([&] { return state_events() == expected; }));
  EXPECT_EQ(state_events(), expected);
  // Unlike a refused stop, a timeout is only logged, and no processing event appears between
  // recording and idle.
  EXPECT_TRUE(app.events->payloads("transcription-error").empty());
}

// An exception in the pipeline must not leave the state in Processing. Its text goes to the log,
// while the event carries just the kind.
TEST_F(CoordinatorTest, ThrowingPipelineStillReturnsToIdleAndReportsTheError) {
  pipeline->throws = true;
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());
  EXPECT_EQ(state(), RecordingState::Idle);
  EXPECT_EQ(state_events(), (std::vector<std::string>{"recording", "processing", "idle"}));
  EXPECT_EQ(app.events->payloads("transcription-error"), (std::vector<Json>{Json("transcription_error")}));
  EXPECT_TRUE(logs.contains("engine exploded"));
  EXPECT_EQ(notifier->shown().size(), 1u);
}

// A paste that never returns may hold the state for 180 s at most. After that the coordinator
// leaves it running and announces idle.
TEST_F(CoordinatorTest, HungOutputIsLeftBehindAfterItsLimitAndTheStateReturnsToIdle) {
  // Owned by the paste itself: it is still blocked when the coordinator moves on.
  auto gate = std::make_shared<std::latch>(1);
  keyboard->on_paste = [gate] { gate->wait(); };
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  {
    // Whole seconds, since 180 of them have to pass.
    AutoAdvance advance(*clock, std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return !state_events().empty() && state_events().back() == "idle"; }));
  }
  EXPECT_TRUE(logs.contains("テキスト出力が180秒以内に終わりませんでした"));
  // Lets the paste that was left behind return; it would otherwise block on the latch for good.
  gate->count_down();
}

// The exception ends that command, not the coordinator's thread. The flag is not reset here, yet
// the second start has to succeed, so the fake throws just once.
TEST_F(CoordinatorTest, ExceptionInACommandLeavesTheCoordinatorServing) {
  capture->throw_on_start = true;
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return capture->starts == 1; }));
  EXPECT_EQ(state(), RecordingState::Idle);
  // The failed start moved the debounce time as well, so the retry needs its own distance.
  clock->advance(milliseconds(100));
  post(Cmd::StartRecording);
  EXPECT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
}

// Here the capture reports the failure as a result instead of throwing. The outcome is a log line
// and no state event, because Recording is announced only after the capture has started.
TEST_F(CoordinatorTest, ClosedCaptureQueueKeepsTheStateIdle) {
  capture->start_closed = true;
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return logs.contains("録音開始に失敗: sending on a closed channel"); }));
  EXPECT_EQ(state(), RecordingState::Idle);
  EXPECT_TRUE(state_events().empty());
}

// With the last handle gone the command queue closes, which ends the thread. A recording in
// progress is stopped and processed, not thrown away.
TEST_F(CoordinatorTest, DroppingEveryHandleDuringARecordingStillProcessesIt) {
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  // Taken first, because the handle is the way to this future and is gone after the reset.
  auto finished = handle->finished();
  handle.reset();
  AutoAdvance advance(*clock);
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(logs.contains("Coordinator終了時に録音中でした。強制停止します"));
  // The future covers the coordinator's thread. The processing it handed over may still be
  // running, so the last events are waited for separately.
  EXPECT_TRUE(eventually([&] { return state_events().size() == 3 && state_events().back() == "idle"; }));
  EXPECT_EQ(pipeline->run_count(), 1);
}

TEST_F(CoordinatorTest, IdleCoordinatorWaitsWithoutATimer) {
  start();
  // An idle coordinator has no timer to register on the clock, so wait for it to fall asleep.
  ASSERT_TRUE(eventually([] { return test::thread_asleep("coordinator"); }));
  // No waiter on the clock means the thread sleeps on its queue alone and does not wake up
  // periodically while there is nothing to do.
  EXPECT_EQ(clock->waiters(), 0);
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  // Recording: the length limit and the silence notice are checked on a timer.
  EXPECT_TRUE(eventually([&] { return clock->waiters() > 0; }));
}

// The copy keeps the queue open, so the thread cannot end by running out of handles. It has to be
// stop() that ends it.
TEST_F(CoordinatorTest, StopEndsTheThreadWhileCopiesRemainAndHandsOverTheRecording) {
  start();
  CoordinatorHandle copy = *handle;
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  auto finished = handle->finished();
  {
    // The thread is recording and works through timers on the way out, so the clock must run while
    // stop() waits.
    AutoAdvance advance(*clock);
    EXPECT_TRUE(handle->stop());
  }
  // A wait of zero: the thread must already have ended when stop() returns.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(logs.contains("Coordinator終了時に録音中でした。強制停止します"));
  EXPECT_TRUE(wait_idle_after_processing());
  EXPECT_EQ(pipeline->runs, 1);
  // A surviving copy stays usable after the end. Sending through it is logged and neither throws
  // nor blocks.
  copy.send(Cmd::StartRecording);
  EXPECT_TRUE(logs.contains("Coordinatorへのイベント送信に失敗: sending on a closed channel"));
}

// A pipeline failure can carry the transcript made before the failing step. That transcript goes
// into the history, so the dictation is not lost, but it is neither pasted nor announced as
// complete.
TEST_F(CoordinatorTest, FailedTranslationIsReportedAndTheTranscriptKept) {
  coordinator::PipelineResult transcript{"生の文字起こし", std::nullopt, "生の文字起こし", "ja", std::nullopt, "offline",
                                         "whisper-tiny", 1000};
  pipeline->failure = coordinator::PipelineFailure{"翻訳エラー: 応答がありません", transcript};
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());
  EXPECT_EQ(app.events->payloads("transcription-error"), (std::vector<Json>{Json("transcription_error")}));
  EXPECT_TRUE(app.events->payloads("transcription-complete").empty());
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].title, "文字起こしエラー");
  EXPECT_EQ(notifier->shown()[0].body, "文字起こし処理でエラーが発生しました\n\n翻訳エラー: 応答がありません");
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(sounds->cues().size(), 2u);  // no completion sound
  auto guard = app.lock();
  auto stmt = guard->prepare("SELECT original_text FROM history");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), "生の文字起こし");
}

// Finding the foreground window comes before recording begins, so a window that does not answer
// could delay the start. The first half shows that the coordinator gives up on it after a time
// limit, the second what a working query delivers.
TEST_F(CoordinatorTest, FormattingOnDetectsTheContextWithoutHoldingTheDatabase) {
  set("format_enabled", "true");
  // A foreground query that hangs until the test lets it go.
  class HangingForeground final : public platform::ForegroundWindow {
   public:
    // Blocks whichever thread asks until the test sets released. Both flags are guarded by m,
    // since test and query run on different threads.
    std::optional<std::string> process_name() override {
      std::unique_lock lock(m);
      entered = true;
      cv.wait(lock, [&] { return released; });
      return "Slack";
    }
    std::optional<std::string> window_title() override { return "general"; }
    TextResult<void> activate(const std::string&) override { return {}; }
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
  };
  auto hanging = std::make_shared<HangingForeground>();
  deps.foreground = hanging;
  start();
  post(Cmd::StartRecording);
  // The lock test below means something only once the query is really hanging.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(hanging->m);
    return hanging->entered;
  }));
  {
    // The database is free while the query hangs.
    auto guard = app.lock();
  }
  {
    // The limit on the query runs on the clock. When it passes, recording starts with the process
    // unknown.
    AutoAdvance advance(*clock);
    ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  }
  EXPECT_TRUE(logs.contains("コンテキスト検出: process=unknown, title=, category="));
  {
    // Frees the query that was left waiting. The shared pointer keeps the object alive until that
    // thread is done with it.
    std::lock_guard lock(hanging->m);
    hanging->released = true;
    hanging->cv.notify_all();
  }

  // A query that answers picks the category.
  deps.foreground = foreground;
  foreground->set("  Slack  ", "  #general   chat ");
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());
  // The first coordinator was started with the hanging window. A new one is needed to pick up the
  // replacement in deps.
  handle.reset();
  start();
  post(Cmd::StartRecording);
  ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  // The events of the first dictation are still recorded, so the second one is recognised by the
  // run count before idle is waited for.
  ASSERT_TRUE(eventually([&] { return pipeline->run_count() == 2; }));
  ASSERT_TRUE(wait_idle_after_processing());
  std::lock_guard lock(pipeline->mutex);
  // Outer blanks are trimmed and inner runs of them become one, so "  #general   chat " arrives as
  // "#general chat".
  EXPECT_EQ(pipeline->last_context, (DetectedContext{"Slack", "#general chat", "chat"}));
  EXPECT_EQ(foreground->activations(), (std::vector<std::string>{"Slack"}));
}

// A long holder of the writing connection (the integrity check where the file keeps the rollback
// journal, an import) holds up no dictation's start: its reads and the start cue's go to the reader.
TEST_F(CoordinatorTest, ADictationStartsAndCuesWhileTheWritingConnectionIsHeld) {
  // Two connections to the same file: one for writing, guarded by database.lock(), and one for
  // reading.
  auto conn = db::open_database(app.dir.path());
  ASSERT_TRUE(conn) << conn.error();
  auto reader = db::open_reader(app.dir.path());
  ASSERT_TRUE(reader) << reader.error();
  db::Database database(std::move(*conn), std::move(*reader));
  deps.database = &database;
  start();
  {
    // Held until both the state and the start cue have been seen. If either needed the writing
    // connection, it would wait for this lock and the check would time out.
    auto held = database.lock();
    post(Cmd::StartRecording);
    AutoAdvance advance(*clock);
    EXPECT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
    EXPECT_TRUE(eventually([&] { return sounds->cues() == std::vector{coordinator::SoundCue::Start}; }));
  }
  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());
  // The coordinator goes before the database it reads.
  AutoAdvance advance(*clock);
  // The database is a local here, while the handle belongs to the fixture and would outlive it.
  // Waiting for the thread to end makes sure nothing uses the pointer in deps after this test
  // returns.
  auto finished = handle->finished();
  handle.reset();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// No thread serves this handle. The test holds the receiving end and sets the shared state itself,
// so it can read exactly what a toggle posted.
TEST(RecordingCommands, ToggleFollowsTheStateAndGetReportsIt) {
  TestApp app;
  auto [tx, rx] = channel<CoordinatorCommand>();
  auto state = std::make_shared<SharedRecordingState>();
  app.ctx.coordinator = std::make_shared<CoordinatorHandle>(tx, state, std::shared_future<void>());
  log::Capture logs;
  struct Case {
    RecordingState state;
    const char* json;
    std::optional<CoordinatorCommand> posted;
  };
  for (const Case& c : {Case{RecordingState::Idle, "idle", CoordinatorCommand::StartRecording},
                        Case{RecordingState::Recording, "recording", CoordinatorCommand::StopRecording},
                        Case{RecordingState::Processing, "processing", std::nullopt}}) {
    state->value = c.state;
    auto got_state = app.call("get_recording_state");
    ASSERT_TRUE(got_state) << got_state.error();
    EXPECT_EQ(*got_state, Json(c.json));
    // The command answers null in each state, even in Processing where it posts nothing; the
    // refusal shows in the log only.
    EXPECT_EQ(app.call("toggle_recording"), Json(nullptr));
    auto got = rx.try_recv();
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.posted);
  }
  EXPECT_TRUE(logs.contains("[taliro_lib][WARN] toggle_recording: 現在の状態 (Processing) では操作不可"));
}

// The receiver is moved into a local that dies at once, which closes the channel as the end of a
// coordinator would. The send must then return normally and leave a log line.
TEST(RecordingCommands, SendingToAnEndedCoordinatorIsLogged) {
  auto [tx, rx] = channel<CoordinatorCommand>();
  CoordinatorHandle handle(tx, std::make_shared<SharedRecordingState>(), std::shared_future<void>());
  { auto gone = std::move(rx); }
  log::Capture logs;
  handle.send(CoordinatorCommand::StartRecording);
  EXPECT_TRUE(logs.contains("Coordinatorへのイベント送信に失敗: sending on a closed channel"));
}

}  // namespace
}  // namespace orevani::test
