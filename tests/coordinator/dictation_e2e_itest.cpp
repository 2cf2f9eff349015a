// One dictation end to end: the coordinator thread, the real capture (PulseAudio null sink),
// the Silero detector's silence stop, the Whisper engine on a generated model, the history row
// and the paste into a GTK test window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/front_window.h"
#include "testing/log_capture.h"
#include "testing/wait.h"

#include "audio/capture.h"
#include "audio/miniaudio_input.h"
#include "core/logging.h"
#include "coordinator/capture_adapter.h"
#include "coordinator/coordinator.h"
#include "coordinator/pipeline_adapter.h"
#include "cloud/cloud.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_keyboard.h"
#include "speech/speech.h"
#include "dictation/dictation.h"
#include "services/settings_service.h"
#include "testing/test_app.h"
#include "testing/fake_notifier.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the test
// window inherits DISPLAY and the rest of the environment.
extern char** environ;

namespace orevani::test {
namespace {

using namespace std::chrono_literals;

// Everything runs on the real clock, so each wait has a generous limit in real seconds. The state
// is driven by a single start command; the stop has to come from the silence detector.
TEST(DictationEndToEnd, SpeechInSilenceStopHistoryRowAndPaste) {
  // Without an X display and a PulseAudio server there is nothing to paste into or record from, so
  // the test is skipped instead of failing.
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_RUNTIME_PATH")) GTEST_SKIP() << "needs scripts/test-env";
  TestApp app;
  log::Capture logs;
  const auto models = app.dir / "models";
  std::filesystem::create_directories(models);
  // The generated model answers with this sentence whatever it hears. It differs from the spoken
  // words on purpose of the check below: the text must come from the model, and recognition
  // quality plays no part.
  const std::string sentence = "Hello from the dictation test.";
  // The file name matters: "ggml-tiny.bin" is where the model id "whisper-tiny" is looked up.
  ASSERT_EQ(std::system((std::string(OREVANI_BINARY_DIR) + "/tools/make_ggml_model --out '" +
                         (models / "ggml-tiny.bin").string() + "' --sentence '" + sentence + "'")
                            .c_str()),
            0);
  {
    auto guard = app.lock();
    // Values are stored as JSON, hence the inner quotes on strings. One second of silence is
    // enough to stop, and sounds are off so that no cue gets into the recording.
    for (auto [key, value] : {std::pair{"transcription_mode", "\"offline\""}, {"offline_model", "\"whisper-tiny\""},
                              {"transcription_language", "\"en\""}, {"silence_auto_stop", "true"},
                              {"silence_threshold_sec", "1"}, {"sound_effect", "false"}})
      ASSERT_TRUE(settings::save_setting(guard.conn(), key, value));
  }

  // The window the text goes into.
  const auto entry = app.dir / "entry.txt";
  // Kept in named strings because the argument array needs writable pointers that stay valid
  // during the spawn.
  std::string prog = OREVANI_PASTE_TARGET, title = "Orevani Dictation", out = entry.string();
  char* args[] = {prog.data(), title.data(), out.data(), nullptr};
  pid_t target = -1;
  ASSERT_EQ(posix_spawn(&target, prog.c_str(), nullptr, nullptr, args, environ), 0);
  auto fg = std::make_shared<platform::X11ForegroundWindow>();
  // The paste goes to the window in front, so the target must be there before dictation begins.
  ASSERT_TRUE(eventually([&] { return test::in_front(*fg, title, "paste_target"); }, 10s));

  auto runtime = std::make_shared<Runtime>();
  auto input = audio::make_miniaudio_input();
  ASSERT_TRUE(input.has_value()) << input.error();
  auto capture = audio::start_audio_capture(audio::CaptureEnvironment{*input, app.events, real_clock(), {}},
                                            std::string(OREVANI_SOURCE_DIR) + "/resources/models/silero_vad_v4.onnx");
  ASSERT_TRUE(capture) << capture.error().message();
  auto engine = std::make_shared<OfflineTranscriptionEngine>(app.events, real_clock(), models);
  PipelineDeps pipeline_deps;
  pipeline_deps.database = app.ctx.database.get();
  pipeline_deps.engine = engine;
  pipeline_deps.runtime = runtime;
  pipeline_deps.models_dir = models;
  pipeline_deps.steps = std::make_shared<PipelineSteps>();

  CoordinatorDeps deps;
  deps.clock = real_clock();
  deps.events = app.events;
  deps.database = app.ctx.database.get();
  deps.runtime = runtime;
  deps.capture = std::make_shared<coordinator::AudioCaptureControl>(*capture);
  deps.pipeline = std::make_shared<Pipeline>(pipeline_deps);
  // Looks in the same directory as the engine, so the check before recording and the engine agree
  // on which models exist.
  deps.is_model_downloaded = [models](const std::string& id) { return is_model_downloaded(models, id); };
  deps.foreground = fg;
  deps.notifier = std::make_shared<platform::FakeNotifier>();
  deps.clipboard = std::make_shared<platform::X11Clipboard>();
  deps.keyboard = std::make_shared<platform::X11Keyboard>();
  auto started = start_coordinator(deps);
  ASSERT_TRUE(started);
  auto handle = std::make_unique<CoordinatorHandle>(std::move(*started));

  handle->send(CoordinatorCommand::StartRecording);
  // Speech played before the capture runs would be lost.
  ASSERT_TRUE(eventually([&] { return handle->read_state() == RecordingState::Recording; }, 5s));
  const auto wav = app.dir / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + wav.string() + "' 'Hello, this is a dictation test.'").c_str()), 0);
  // paplay returns when playback has ended. From then on the input is silent and the one-second
  // threshold can be reached.
  ASSERT_EQ(std::system(("paplay '" + wav.string() + "'").c_str()), 0);

  // Silence after the speech stops the recording by itself.
  ASSERT_TRUE(eventually([&] { return !app.events->payloads("transcription-complete").empty(); }, 120s))
      << "no transcription-complete; errors: " << Json(app.events->payloads("transcription-error")).dump();
  EXPECT_TRUE(logs.contains("VADから無音自動停止通知を受信しました"));
  // The wait above ended on a non-empty list, so the first element exists.
  const std::string text = app.events->payloads("transcription-complete")[0].get<std::string>();
  EXPECT_EQ(text, sentence);
  // The target window writes its content to this file. The event can arrive before the paste does,
  // hence the wait.
  EXPECT_TRUE(eventually([&] { return read_file(entry) == text; }, 10s)) << read_file(entry);
  EXPECT_TRUE(eventually([&] { return handle->read_state() == RecordingState::Idle; }, 10s));
  // Read after Idle was seen, so the list of states is complete.
  const auto states = app.events->payloads("recording-state-changed");
  EXPECT_EQ(Json(states).dump(), R"(["recording","processing","idle"])");
  {
    auto guard = app.lock();
    auto stmt = guard->prepare("SELECT output_text, transcription_mode, transcription_model FROM history");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->text(0), text);
    EXPECT_EQ(stmt->text(1), "offline");
    EXPECT_EQ(stmt->text(2), "whisper-tiny");
  }

  // The coordinator ends first, as it uses the runtime, which is shut down next. The future is
  // fetched before the handle is dropped.
  auto finished = handle->finished();
  handle.reset();
  finished.wait_for(5s);
  runtime->shutdown();
  kill(target, SIGTERM);
  // Collects the ended child so that it does not stay behind as a zombie.
  waitpid(target, nullptr, 0);
}

}  // namespace
}  // namespace orevani::test
