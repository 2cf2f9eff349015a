/*
 * Tests the capture worker in two ways. Through Rig they call it on the test thread with a fake
 * input, a virtual clock and a scripted detector, so each buffer has an exact outcome; the
 * AudioCapture tests start the real thread and speak to it through its handle. In both, Start
 * opens the stream, pushed buffers become 16 kHz mono samples that are kept and, with auto-stop
 * on, cut into frames for the detector, and Stop answers with the samples. A silence channel
 * carries the auto-stop report.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

#include "audio/capture.h"
#include "audio/capture_worker.h"
#include "core/logging.h"
#include "testing/fake_audio_input.h"
#include "testing/recording_event_sink.h"

namespace orevani::audio {
namespace {

using platform::FakeAudioInput;
using platform::InputConfig;
using platform::SampleFormat;
using namespace std::chrono_literals;

// Answers from a script: S speech, . silence, E error; silence once the script runs out.
class ScriptedDetector final : public vad::VoiceActivityDetector {
 public:
  explicit ScriptedDetector(std::string script) : script_(std::move(script)) {}
  // True means silence. The script "S.E" answers false, true and an error, then true for every
  // later frame. Each frame must hold 480 samples, which is 30 ms at 16 kHz.
  TextResult<bool> compute(std::span<const float> frame) override {
    ++frames;
    EXPECT_EQ(frame.size(), 480u);
    if (at_ >= script_.size()) return true;
    const char c = script_[at_++];
    if (c == 'E') return std::unexpected(std::string("model broke"));
    return c == '.';
  }
  // Leaves the position in the script alone, so a detector kept for a second recording goes on
  // where it stopped.
  void reset() override {}
  int frames = 0;

 private:
  std::string script_;
  std::size_t at_ = 0;
};

// Holds the fakes and one worker, and plays the part of the capture thread. The loader captures
// this, so a Rig must stay where it was built and not be copied or moved.
struct Rig {
  explicit Rig(InputConfig config = {1, 16000, SampleFormat::F32}, std::string script = "") {
    input->add_device({"mic-1", "Built-in Mic", config});
    input->set_default("mic-1");
    env.input = input;
    env.events = events;
    env.clock = clock;
    env.load_detector = [this, script](const std::string& path) -> TextResult<std::unique_ptr<vad::VoiceActivityDetector>> {
      // Counts failed loads too. The flag is read at each load, so a test can change it between
      // two starts; the script is copied into each new detector and begins again there.
      ++loads;
      loaded_path = path;
      if (fail_load) return std::unexpected(std::string("Silero VADモデルの読み込みに失敗: File at `x` does not exist"));
      return std::unique_ptr<vad::VoiceActivityDetector>(new ScriptedDetector(script));
    };
  }

  CaptureWorker& worker() {
    // Made on first use, so a test can still rearrange devices and failures after building the
    // Rig.
    if (!w) w = std::make_unique<CaptureWorker>(env, "/models/silero_vad_v4.onnx");
    return *w;
  }
  SilenceReceiver start(std::uint32_t seconds = 3, bool auto_stop = true) {
    auto [tx, rx] = silence_channel();
    worker().execute(CaptureCommand::Start{std::move(tx), seconds, auto_stop});
    // The explicit move is needed: a name from a structured binding is not moved implicitly on
    // return.
    return std::move(rx);
  }
  CaptureReply stop() {
    auto [tx, rx] = reply_channel();
    worker().execute(CaptureCommand::Stop{std::move(tx)});
    // The worker runs on this thread, so the answer is already there when execute returns and no
    // wait is needed. If it is missing, the test fails and gets an empty reply instead of reading
    // through an empty optional.
    auto r = rx.try_recv();
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : CaptureReply{};
  }
  // Pushes one buffer and lets the worker take it.
  template <typename T>
  void feed(const std::vector<T>& samples) {
    // A failed ASSERT leaves just this helper, not the test that called it. The pump waits 0 ms
    // because the buffer is already queued.
    ASSERT_TRUE(input->push(samples));
    ASSERT_EQ(worker().pump(0ms), CaptureWorker::Pump::Processed);
  }
  void feed_frames(std::size_t frames, float value = 0.0f) {
    // All frames go in as one buffer: 98 frames are a single push of 47040 samples.
    feed(std::vector<float>(frames * 480, value));
  }

  std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  CaptureEnvironment env;
  std::unique_ptr<CaptureWorker> w;
  int loads = 0;
  bool fail_load = false;
  std::string loaded_path;
};

TEST(CaptureWorker, SixteenKilohertzSamplesPassUnchanged) {
  log::Capture logs;
  Rig rig;
  rig.start(3, false);
  ASSERT_TRUE(rig.worker().recording());
  std::vector<float> a(800), b(800);
  // Rising values in one buffer and falling ones in the other make a lost, swapped or rescaled
  // sample visible. The comparison below can be exact because mono float input at 16 kHz needs no
  // conversion.
  for (std::size_t i = 0; i < 800; ++i) a[i] = 0.001f * i, b[i] = -0.001f * i;
  rig.feed(a);
  rig.feed(b);
  auto reply = rig.stop();
  ASSERT_TRUE(reply.has_value());
  std::vector<float> want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(*reply, want);
  EXPECT_FALSE(rig.worker().recording());
  EXPECT_FALSE(rig.input->playing());
  EXPECT_TRUE(logs.contains("録音開始 (16000Hz, 1ch, F32)"));
  EXPECT_TRUE(logs.contains("無音自動停止: OFF"));
  EXPECT_TRUE(logs.contains("録音停止: 0.1秒 (1600 サンプル, 16kHz)"));
}

TEST(CaptureWorker, StereoFortyEightKilohertzIsConvertedAndChunksLeftInTheQueueAreKept) {
  Rig rig({2, 48000, SampleFormat::I16});
  rig.start(3, false);
  // 480 stereo frames last 10 ms at 48 kHz, so 100 buffers make one second. 8192 / 32768 is 0.25,
  // and averaging two equal channels leaves it there.
  std::vector<std::int16_t> buf(2 * 480, 8192);
  for (int i = 0; i < 50; ++i) rig.feed(buf);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(rig.input->push(buf));  // never taken before the stop
  // Stop has to drain the 50 buffers still queued; without that the reply would hold only about
  // 8000 samples.
  auto reply = rig.stop();
  ASSERT_TRUE(reply.has_value());
  // One second of input: about 16000 samples, short by the converter's delay (about 20 ms).
  EXPECT_NEAR(static_cast<double>(reply->size()), 16000.0, 16000.0 * 0.03);
  // Sample 8000 lies near the seam between the buffers taken before the stop and those drained by
  // it.
  EXPECT_NEAR((*reply)[8000], 0.25f, 0.01f);
}

TEST(CaptureWorker, StopWithoutRecordingAnswersNotRecording) {
  Rig rig;
  auto reply = rig.stop();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), (CaptureError{CaptureError::Kind::NotRecording, "録音中ではありません"}));
}

// The text is both looked for in the log and expected at the start of the error. It may stop
// early, as in the rate-zero case, where the detail after the colon is left open.
struct StartFailure {
  const char* name;
  std::function<void(Rig&)> arrange;
  std::string text;
};

TEST(CaptureWorker, FailedStartIsLoggedAndReportedByTheNextStop) {
  const StartFailure cases[] = {
      {"no default device", [](Rig& r) { r.input->set_default(std::nullopt); }, "マイクが検出されません"},
      {"configuration unreadable",
       [](Rig& r) {
         // The device is listed and is the default, but asking for its configuration gives an
         // error, so the start gets past the device search and fails one step later.
         r.input->add_device({"broken", "Broken", std::unexpected(std::string("device busy"))});
         r.input->set_default("broken");
       },
       "マイク設定の取得に失敗: device busy"},
      {"rate zero",
       [](Rig& r) {
         r.input->add_device({"zero", "Zero", InputConfig{1, 0, SampleFormat::F32}});
         r.input->set_default("zero");
       },
       "リサンプラー初期化エラー: リサンプラーの作成に失敗: "},
      {"unsupported format",
       [](Rig& r) {
         r.input->add_device({"f64", "F64", InputConfig{1, 16000, SampleFormat::F64}});
         r.input->set_default("f64");
       },
       "未対応のサンプルフォーマット: F64"},
      {"stream cannot be built", [](Rig& r) { r.input->fail_build("no such device"); }, "ストリーム構築に失敗: no such device"},
      {"stream cannot play", [](Rig& r) { r.input->fail_play("busy"); }, "ストリーム再生の開始に失敗: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps a message of an earlier case from satisfying this one.
    log::Capture logs;
    Rig rig;
    // Must come before the start, which makes the worker and meets the arranged failure.
    c.arrange(rig);
    auto silence = rig.start();
    EXPECT_FALSE(rig.worker().recording());
    EXPECT_TRUE(logs.contains(c.text));
    EXPECT_EQ(silence.try_recv().error(), RecvError::Closed);  // its sender was let go
    auto first = rig.stop();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, CaptureError::Kind::StartFailed);
    EXPECT_TRUE(first.error().text.starts_with(c.text)) << first.error().text;
    auto second = rig.stop();  // reported once only
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, CaptureError::Kind::NotRecording);
  }
}

TEST(CaptureWorker, SuccessfulStartClearsAnEarlierFailure) {
  Rig rig;
  rig.input->fail_play("busy");
  rig.start();
  rig.input->fail_play(std::nullopt);
  rig.start();
  ASSERT_TRUE(rig.worker().recording());
  EXPECT_TRUE(rig.stop().has_value());
  // The first stop took the recording. If the old failure were still stored, this one would answer
  // StartFailed instead.
  EXPECT_EQ(rig.stop().error().kind, CaptureError::Kind::NotRecording);
}

TEST(CaptureWorker, SecondStartLeavesTheRecordingAloneAndReleasesItsSender) {
  log::Capture logs;
  Rig rig;
  auto first = rig.start();
  rig.feed(std::vector<float>(160, 0.5f));
  auto second = rig.start();
  EXPECT_TRUE(logs.contains("既に録音中です"));
  // Closed against Empty tells the two apart: the refused start dropped its sender, while the
  // running recording still holds the first one.
  EXPECT_EQ(second.try_recv().error(), RecvError::Closed);
  EXPECT_EQ(first.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rig.input->streams_built(), 1);
  auto reply = rig.stop();
  ASSERT_TRUE(reply.has_value());
  // The 160 samples from before the second start are still there, so it did not clear the buffer.
  EXPECT_EQ(reply->size(), 160u);
}

TEST(CaptureWorker, LevelEventsAtMostEveryFiftyMilliseconds) {
  Rig rig;
  rig.start(3, false);
  // The three buffers arrive 50, 80 and 100 ms after the start. The interval runs from the last
  // event sent, not from the last buffer: 80 - 50 is too short, while 100 - 50 is just enough.
  rig.clock->advance(50ms);
  rig.feed(std::vector<float>(160, 0.5f));  // due: emitted
  rig.clock->advance(30ms);
  rig.feed(std::vector<float>(160, 0.5f));  // 30 ms later: not
  rig.clock->advance(20ms);
  rig.feed(std::vector<float>(160, 2.0f));  // 50 ms after the first: emitted, capped at 1.0
  auto levels = rig.events->payloads("audio-level");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(levels[0].get<double>(), 0.5, 1e-6);
  EXPECT_EQ(levels[1].get<double>(), 1.0);
}

TEST(ChunkLevel, RmsCappedAtOneWithNanAsOneAndEmptyAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> chunk;
    float level;
  } cases[] = {
      {{}, 0.0f}, {{0.0f, 0.0f}, 0.0f}, {{0.6f, -0.8f}, std::sqrt(0.5f)}, {{3.0f}, 1.0f}, {{0.1f, nan}, 1.0f},
  };
  // For {0.6, -0.8} the squares add up to 1.0, and half of that gives sqrt(0.5). The empty chunk
  // needs its own answer because there is no count to divide by, and NaN must become a number that
  // can be sent as a level.
  for (const auto& c : cases) EXPECT_NEAR(chunk_level(c.chunk), c.level, 1e-6f);
}

TEST(SilenceThreshold, ThirtyThreeFramesASecondSaturating) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // 130150524 * 33 is 4294967292, the last product that fits in 32 bits. One second more would
  // wrap around to 29 frames and report silence almost at once, so the result stops at the
  // maximum.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {3, 99}, {130150524, 4294967292u}, {130150525, kMax}, {kMax, kMax}};
  for (auto [sec, frames] : cases) EXPECT_EQ(silence_threshold_frames(sec), frames) << sec;
}

TEST(CaptureWorker, SilenceIsReportedOnceAfterTheThresholdWithoutSpeech) {
  log::Capture logs;
  Rig rig;
  auto silence = rig.start(3);
  EXPECT_TRUE(logs.contains("Silero VADモデルを読み込んでいます: /models/silero_vad_v4.onnx"));
  EXPECT_TRUE(logs.contains("Silero VADモデルの読み込みが完了しました"));
  EXPECT_TRUE(logs.contains("無音自動停止: ON (閾値: 3秒)"));
  // Three seconds mean 3 * 33 = 99 frames. 98 stay one short, and the single frame after them
  // reaches the threshold exactly.
  rig.feed_frames(98);
  EXPECT_EQ(silence.try_recv().error(), RecvError::Empty);
  rig.feed_frames(1);
  EXPECT_TRUE(silence.try_recv().has_value());
  // 99 frames of 0.03 s are logged as an unrounded double, which explains the long fraction.
  EXPECT_TRUE(logs.contains("無音自動停止: 99フレーム (2.9699999999999998秒) の無音を検出"));
  rig.feed_frames(200);
  EXPECT_EQ(silence.try_recv().error(), RecvError::Empty);  // no second message
  // The worker only reports silence; it does not end the recording itself.
  EXPECT_TRUE(rig.worker().recording());
}

TEST(CaptureWorker, AfterSpeechTheHangoverDelaysTheReport) {
  Rig rig({1, 16000, SampleFormat::F32}, "SS");
  auto silence = rig.start(3);
  // Two frames of speech, then silence. The report comes with silent frame 114 instead of 99, so
  // the first 15 silent frames after speech do not count.
  rig.feed_frames(2 + 113);
  EXPECT_EQ(silence.try_recv().error(), RecvError::Empty);
  rig.feed_frames(1);  // the 114th silent frame
  EXPECT_TRUE(silence.try_recv().has_value());
}

TEST(CaptureWorker, FramesAreCutAcrossChunkBoundaries) {
  Rig rig;
  auto silence = rig.start(1);
  // Each buffer is a third of a frame, so the rest has to be carried over to the next one. 99 *
  // 160 is 15840 samples, exactly the 33 frames of a one-second threshold; if short buffers were
  // dropped, no frame would ever be complete.
  for (int i = 0; i < 33 * 3; ++i) rig.feed(std::vector<float>(160, 0.0f));  // 160 samples each, 33 frames in all
  EXPECT_TRUE(silence.try_recv().has_value());
}

TEST(CaptureWorker, ZeroThresholdReportsOnTheFirstSilentFrame) {
  log::Capture logs;
  Rig rig;
  auto silence = rig.start(0);
  // Even with a threshold of 0 the check runs only when a frame has been classified, so the report
  // needs this one frame.
  rig.feed_frames(1);
  EXPECT_TRUE(silence.try_recv().has_value());
  EXPECT_TRUE(logs.contains("無音自動停止: 1フレーム (0.03秒) の無音を検出"));
}

TEST(CaptureWorker, DetectionErrorsSkipTheFrameAndLeaveTheCounter) {
  log::Capture logs;
  Rig rig({1, 16000, SampleFormat::F32}, "..E");
  auto silence = rig.start(1);
  rig.feed_frames(3);
  EXPECT_TRUE(logs.contains("VAD推論エラー: model broke"));
  // The failed frame neither adds to the counter nor resets it: two silent frames before the error
  // leave 2.
  EXPECT_EQ(rig.worker().silent_frames(), 2u);
}

TEST(CaptureWorker, FailedModelLoadRecordsAnywayAndRetriesNextTime) {
  log::Capture logs;
  Rig rig;
  rig.fail_load = true;
  // With a threshold of 0 a working detector would report on the first frame, so the Empty below
  // shows that nothing was classified. It is not Closed, because the recording still holds the
  // sender.
  auto silence = rig.start(0);
  EXPECT_TRUE(logs.contains("VADモデルの読み込みに失敗: Silero VADモデルの読み込みに失敗: File at `x` does not exist"));
  ASSERT_TRUE(rig.worker().recording());
  rig.feed_frames(5);
  EXPECT_EQ(silence.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rig.stop()->size(), 5u * 480u);
  rig.fail_load = false;
  rig.start(3);
  // The failed load counts as the first. A failure is not remembered, so the second start tries
  // again.
  EXPECT_EQ(rig.loads, 2);
  EXPECT_TRUE(rig.worker().detector_loaded());
  rig.stop();
  rig.start(3);
  EXPECT_EQ(rig.loads, 2);  // kept once loaded
}

TEST(CaptureWorker, AutoStopOffClassifiesNothing) {
  Rig rig;
  auto silence = rig.start(0, false);
  rig.feed_frames(10);
  // With auto-stop off the sender is let go at the start, so the receiver sees Closed here and not
  // Empty.
  EXPECT_EQ(silence.try_recv().error(), RecvError::Closed);
  EXPECT_EQ(rig.loads, 0);
}

TEST(CaptureWorker, ShutdownDuringARecordingDropsItAndKeepsServing) {
  Rig rig;
  rig.start();
  rig.feed_frames(1);
  // The result says whether to go on serving. Shutdown during a recording only drops the recording
  // and answers true; the next one finds the worker idle and answers false.
  EXPECT_TRUE(rig.worker().execute(CaptureCommand::Shutdown{}));
  EXPECT_FALSE(rig.worker().recording());
  EXPECT_FALSE(rig.input->playing());
  EXPECT_FALSE(rig.worker().execute(CaptureCommand::Shutdown{}));
}

// The real thread: start-up logs, commands through the handle, the end when the handle goes.
TEST(AudioCapture, ExceptionDuringAStartLeavesTheThreadServing) {
  log::Capture logs;
  auto input = std::make_shared<FakeAudioInput>();
  input->add_device({"b", "USB Mic", InputConfig{1, 16000, SampleFormat::F32}});
  input->set_default("b");
  CaptureEnvironment env;
  env.input = input;
  // Shared and atomic because the capture thread runs the loader. The exchange makes the first
  // load throw and lets later ones through.
  auto throws = std::make_shared<std::atomic<bool>>(true);
  env.load_detector = [throws](const std::string&) -> TextResult<std::unique_ptr<vad::VoiceActivityDetector>> {
    if (throws->exchange(false)) throw std::runtime_error("model file exploded");
    return std::unique_ptr<vad::VoiceActivityDetector>(new ScriptedDetector(""));
  };
  std::optional<AudioCaptureHandle> handle;
  if (auto started = start_audio_capture(env, "/nowhere/model.onnx")) handle.emplace(std::move(*started));
  ASSERT_TRUE(handle.has_value());
  RealClock clock;
  const auto stop = [&] {
    auto [rtx, rrx] = reply_channel();
    EXPECT_TRUE(handle->send(CaptureCommand::Stop{std::move(rtx)}));
    // There are two layers to check: the outer one tells whether an answer came within 5 seconds
    // of real time, the inner one whether it holds samples or an error.
    return rrx.recv_for(clock, 5000ms);
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto [stx, srx] = silence_channel();
    ASSERT_TRUE(handle->send(CaptureCommand::Start{std::move(stx), 3, true}));
    // The first start throws in the loader, and the stop must still be answered, with an error.
    // The second start uses the same thread and must record normally.
    if (attempt == 0) {
      auto reply = stop();
      ASSERT_TRUE(reply.has_value()) << "the capture thread ended";
      EXPECT_FALSE(reply->has_value());
      EXPECT_TRUE(logs.contains("model file exploded"));
      continue;
    }
    // The start runs on the other thread, so the stream may not be open yet when send returns; a
    // buffer pushed too early would not be recorded.
    ASSERT_TRUE(test::eventually([&] { return input->playing(); }));
    ASSERT_TRUE(input->push(std::vector<float>(320, 0.25f)));
    auto reply = stop();
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ((*reply)->size(), 320u);
  }
  // Dropping the last handle ends and joins the thread: nothing logs into `logs` after they go.
  handle.reset();
}

TEST(AudioCapture, ThreadRecordsThroughTheHandle) {
  log::Capture logs;
  auto input = std::make_shared<FakeAudioInput>();
  input->add_device({"a", "Speakers", std::unexpected(std::string("no input"))});
  input->add_device({"b", "USB Mic", InputConfig{1, 16000, SampleFormat::I16}});
  input->set_default("b");
  CaptureEnvironment env;
  env.input = input;
  env.events = std::make_shared<RecordingEventSink>();
  // Counted after env has taken its copy, so it covers the two references of this test. Higher
  // counts later come from the capture.
  const auto held = input.use_count();
  {
    auto handle = start_audio_capture(env, "/nowhere/model.onnx");
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(logs.contains("デフォルトマイクを検出: USB Mic"));
    EXPECT_TRUE(logs.contains("検出されたマイクデバイス:"));
    EXPECT_TRUE(logs.contains("  - USB Mic (デフォルト)"));
    auto [stx, srx] = silence_channel();
    ASSERT_TRUE(handle->send(CaptureCommand::Start{std::move(stx), 3, false}));
    ASSERT_TRUE(test::eventually([&] { return input->playing(); }));
    ASSERT_TRUE(input->push(std::vector<std::int16_t>(320, 16384)));
    auto [rtx, rrx] = reply_channel();
    ASSERT_TRUE(handle->send(CaptureCommand::Stop{std::move(rtx)}));
    RealClock clock;
    auto reply = rrx.recv_for(clock, 5000ms);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ((*reply)->size(), 320u);
    // 16384 / 32768 is 0.5, which shows that the integer samples were scaled to floats on the way.
    EXPECT_FLOAT_EQ((**reply)[0], 0.5f);
  }
  // The handle is gone: the thread has ended and let go of everything it held.
  EXPECT_EQ(input.use_count(), held);
  EXPECT_TRUE(logs.contains("音声キャプチャスレッドを起動しました"));
  EXPECT_TRUE(logs.contains("音声キャプチャスレッドを終了しました"));
}

TEST(AudioCapture, IdleThreadWaitsWithoutATimerAndStopEndsItWhileCopiesRemain) {
  log::Capture logs;
  auto input = std::make_shared<FakeAudioInput>();
  input->add_device({"b", "USB Mic", InputConfig{1, 16000, SampleFormat::F32}});
  input->set_default("b");
  auto clock = std::make_shared<VirtualClock>();
  CaptureEnvironment env;
  env.input = input;
  env.clock = clock;
  auto handle = start_audio_capture(env, "m.onnx");
  ASSERT_TRUE(handle.has_value());
  // A second handle to the same thread, so that stop() is seen to end it without waiting for the
  // last handle to go.
  AudioCaptureHandle copy = *handle;
  ASSERT_TRUE(test::eventually([&] { return logs.contains("音声キャプチャスレッドを起動しました"); }));
  // Nothing to record: no timed wait, so the idle thread never wakes by itself. Once it is
  // asleep it is in the wait it stays in while idle.
  ASSERT_TRUE(test::eventually([] { return test::thread_asleep("audio-capture"); }));
  // A timed wait would show up as a waiter on the virtual clock, which is why this test uses one.
  EXPECT_EQ(clock->waiters(), 0);
  EXPECT_TRUE(handle->stop());
  // Checked without polling: stop() must return only after the thread has logged its end.
  EXPECT_TRUE(logs.contains("音声キャプチャスレッドを終了しました"));
  auto [stx, srx] = silence_channel();
  // After the stop no one takes commands, so sending through the remaining copy must fail at once.
  EXPECT_FALSE(copy.send(CaptureCommand::Start{std::move(stx), 3, false}));
}

TEST(AudioCapture, NoDefaultMicrophoneStartsNoThread) {
  CaptureEnvironment env;
  // The fake has no devices at all, so the start fails with an error for its caller before any
  // recording is asked for.
  env.input = std::make_shared<FakeAudioInput>();
  auto handle = start_audio_capture(env, "m.onnx");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error(), AppError::microphone_not_found());
}

}  // namespace
}  // namespace orevani::audio
