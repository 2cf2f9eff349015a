// Dictations end to end: the coordinator thread, the real capture (PulseAudio null sink), the
// Silero detector's silence stop, the history row and the paste into a GTK test window; offline
// with the Whisper engine on a generated model, online with the OpenAI key in the real Secret
// Service and loopback mock services.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait.h"

#include "audio/capture.h"
#include "audio/miniaudio_input.h"
#include "core/logging.h"
#include "coordinator/capture_adapter.h"
#include "coordinator/coordinator.h"
#include "coordinator/pipeline_adapter.h"
#include "external/gemini_client.h"
#include "external/openai_client.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_keyboard.h"
#include "services/api_keys.h"
#include "services/model_catalog.h"
#include "services/offline_engine.h"
#include "services/pipeline.h"
#include "services/settings_service.h"
#include "support/mock_http_server.h"
#include "support/test_app.h"
#include "support/fake_notifier.h"

extern char** environ;

namespace orevani::test {
namespace {

using namespace std::chrono_literals;

// The paste target, the capture thread and the coordinator of one dictation.
class DictationRig {
 public:
  explicit DictationRig(TestApp& app) : app_(app) {}
  ~DictationRig() {
    if (handle_) {
      auto finished = handle_->finished();
      handle_.reset();
      finished.wait_for(5s);
    }
    if (runtime_) runtime_->shutdown();
    if (target_ > 0) {
      kill(target_, SIGTERM);
      waitpid(target_, nullptr, 0);
    }
  }

  void set(std::initializer_list<std::pair<const char*, const char*>> values) {
    auto guard = app_.lock();
    for (auto [key, value] : values) ASSERT_TRUE(settings::save_setting(guard.conn(), key, value)) << key;
  }

  // Opens the target window, then starts capture and coordinator with `steps` and `key`.
  void start(std::shared_ptr<PipelineSteps> steps, std::function<TextResult<std::optional<std::string>>()> key = {}) {
    std::string prog = OREVANI_PASTE_TARGET, title = "Orevani Dictation", out = entry_.string();
    char* args[] = {prog.data(), title.data(), out.data(), nullptr};
    ASSERT_EQ(posix_spawn(&target_, prog.c_str(), nullptr, nullptr, args, environ), 0);
    auto fg = std::make_shared<platform::X11ForegroundWindow>();
    ASSERT_TRUE(eventually([&] { return fg->window_title() == title; }, 10s));

    runtime_ = std::make_shared<Runtime>();
    auto input = audio::make_miniaudio_input();
    ASSERT_TRUE(input.has_value()) << input.error();
    auto capture = audio::start_audio_capture(audio::CaptureEnvironment{*input, app_.events, real_clock(), {}},
                                              std::string(OREVANI_SOURCE_DIR) + "/resources/models/silero_vad_v4.onnx");
    ASSERT_TRUE(capture) << capture.error().message();
    engine_ = std::make_shared<OfflineTranscriptionEngine>(app_.events, real_clock(), models_);
    PipelineDeps pipeline_deps;
    pipeline_deps.database = app_.ctx.database.get();
    pipeline_deps.engine = engine_;
    pipeline_deps.runtime = runtime_;
    pipeline_deps.models_dir = models_;
    pipeline_deps.steps = std::move(steps);

    CoordinatorDeps deps;
    deps.clock = real_clock();
    deps.events = app_.events;
    deps.database = app_.ctx.database.get();
    deps.runtime = runtime_;
    deps.capture = std::make_shared<coordinator::AudioCaptureControl>(*capture);
    deps.pipeline = std::make_shared<Pipeline>(pipeline_deps);
    deps.read_openai_api_key = std::move(key);
    deps.is_model_downloaded = [models = models_](const std::string& id) { return is_model_downloaded(models, id); };
    deps.foreground = fg;
    deps.notifier = std::make_shared<platform::FakeNotifier>();
    deps.clipboard = std::make_shared<platform::X11Clipboard>();
    deps.keyboard = std::make_shared<platform::X11Keyboard>();
    auto started = start_coordinator(deps);
    ASSERT_TRUE(started);
    handle_ = std::make_unique<CoordinatorHandle>(std::move(*started));
  }

  // Speaks one sentence into the null-sink microphone; the silence after it stops the recording.
  void dictate() {
    handle_->send(CoordinatorCommand::StartRecording);
    ASSERT_TRUE(eventually([&] { return handle_->read_state() == RecordingState::Recording; }, 5s));
    const auto wav = app_.dir / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + wav.string() + "' 'Hello, this is a dictation test.'").c_str()), 0);
    ASSERT_EQ(std::system(("paplay '" + wav.string() + "'").c_str()), 0);
    ASSERT_TRUE(eventually([&] { return !app_.events->payloads("transcription-complete").empty(); }, 120s))
        << "no transcription-complete; errors: " << Json(app_.events->payloads("transcription-error")).dump();
  }

  std::string pasted() const { return read_file(entry_); }
  bool idle() const { return handle_->read_state() == RecordingState::Idle; }
  const std::filesystem::path& models() const { return models_; }

 private:
  TestApp& app_;
  std::filesystem::path models_ = app_.dir / "models";
  std::filesystem::path entry_ = app_.dir / "entry.txt";
  pid_t target_ = -1;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<OfflineTranscriptionEngine> engine_;
  std::unique_ptr<CoordinatorHandle> handle_;
};

struct HistoryRow {
  std::string original, translated, output, mode, model;
};

HistoryRow only_history_row(TestApp& app) {
  auto guard = app.lock();
  auto stmt = guard->prepare(
      "SELECT original_text, COALESCE(translated_text, ''), output_text, transcription_mode, transcription_model "
      "FROM history");
  EXPECT_TRUE(stmt);
  if (!stmt || !*stmt->step()) return {};
  return {stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->text(4)};
}

bool has_test_env() { return std::getenv("DISPLAY") && std::getenv("PULSE_RUNTIME_PATH"); }

TEST(DictationEndToEnd, SpeechInSilenceStopHistoryRowAndPaste) {
  if (!has_test_env()) GTEST_SKIP() << "needs scripts/test-env";
  TestApp app;
  log::Capture logs;
  DictationRig rig(app);
  std::filesystem::create_directories(rig.models());
  const std::string sentence = "Hello from the dictation test.";
  ASSERT_EQ(std::system((std::string(OREVANI_BINARY_DIR) + "/tools/make_ggml_model --out '" +
                         (rig.models() / "ggml-tiny.bin").string() + "' --sentence '" + sentence + "'")
                            .c_str()),
            0);
  rig.set({{"transcription_mode", "\"offline\""}, {"offline_model", "\"whisper-tiny\""},
           {"transcription_language", "\"en\""}, {"silence_auto_stop", "true"}, {"silence_threshold_sec", "1"},
           {"sound_effect", "false"}});
  ASSERT_NO_FATAL_FAILURE(rig.start(std::make_shared<PipelineSteps>()));
  ASSERT_NO_FATAL_FAILURE(rig.dictate());

  EXPECT_TRUE(logs.contains("VADから無音自動停止通知を受信しました"));
  const std::string text = app.events->payloads("transcription-complete")[0].get<std::string>();
  EXPECT_EQ(text, sentence);
  EXPECT_TRUE(eventually([&] { return rig.pasted() == text; }, 10s)) << rig.pasted();
  EXPECT_TRUE(eventually([&] { return rig.idle(); }, 10s));
  const auto states = app.events->payloads("recording-state-changed");
  EXPECT_EQ(Json(states).dump(), R"(["recording","processing","idle"])");
  const auto row = only_history_row(app);
  EXPECT_EQ(row.output, text);
  EXPECT_EQ(row.mode, "offline");
  EXPECT_EQ(row.model, "whisper-tiny");
}

// The stored OpenAI key in the real Secret Service, removed again at the end.
class StoredOpenAiKey {
 public:
  explicit StoredOpenAiKey(std::string key) {
    EXPECT_TRUE(store_->set_password(kKeyringService, kOpenAiKeyAccount, key));
  }
  ~StoredOpenAiKey() { (void)store_->delete_password(kKeyringService, kOpenAiKeyAccount); }
  std::shared_ptr<platform::SecretStore> store() const { return store_; }

 private:
  std::shared_ptr<platform::SecretStore> store_ = std::make_shared<platform::LibsecretStore>();
};

// Online transcription (and, when asked, translation) through loopback mock services.
struct OnlineServices {
  OnlineServices() {
    server.post_form("/v1/audio/transcriptions",
                     [this](const std::vector<MockHttpServer::FormPart>& parts, httplib::Response& res) {
                       uploaded = parts.empty() ? 0 : parts[0].content.size();
                       res.set_content(R"({"text":"Mock transcript from the cloud."})", "application/json");
                     });
    server.post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"choices":[{"message":{"content":" Translated by the mock chat. "}}]})",
                      "application/json");
    });
    server.start();
  }
  MockHttpServer server;
  ScopedEnv env{openai::kBaseUrlEnv, server.base_url()};
  std::atomic<std::size_t> uploaded{0};
};

void run_online_dictation(bool translate) {
  TestApp app;
  OnlineServices services;
  StoredOpenAiKey key("sk-e2e-0123456789");
  DictationRig rig(app);
  rig.set({{"transcription_mode", "\"online\""}, {"online_model", "\"whisper-1\""},
           {"transcription_language", "\"ja\""}, {"silence_auto_stop", "true"}, {"silence_threshold_sec", "1"},
           {"sound_effect", "false"}});
  if (translate)
    rig.set({{"translation_enabled", "true"}, {"translation_mode", "\"online\""}, {"output_language", "\"en\""},
             {"online_translation_model", "\"gpt-4.1-mini\""}});
  auto store = key.store();
  ASSERT_NO_FATAL_FAILURE(rig.start(std::make_shared<PipelineSteps>(LanguageDeps{store, app.local_server, app.ctx.database.get()}),
                                    [store]() -> TextResult<std::optional<std::string>> {
                                      auto k = read_openai_api_key(store.get());
                                      if (k) return std::optional<std::string>(*k);
                                      return std::optional<std::string>();
                                    }));
  ASSERT_NO_FATAL_FAILURE(rig.dictate());

  const std::string expected = translate ? "Translated by the mock chat." : "Mock transcript from the cloud.";
  EXPECT_EQ(app.events->payloads("transcription-complete")[0].get<std::string>(), expected);
  EXPECT_TRUE(eventually([&] { return rig.pasted() == expected; }, 10s)) << rig.pasted();
  EXPECT_TRUE(eventually([&] { return rig.idle(); }, 10s));
  EXPECT_GT(services.uploaded.load(), 44u);  // a WAV file with samples in it
  const auto seen = services.server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-e2e-0123456789");
  const auto row = only_history_row(app);
  EXPECT_EQ(row.original, "Mock transcript from the cloud.");
  EXPECT_EQ(row.translated, translate ? expected : "");
  EXPECT_EQ(row.output, expected);
  EXPECT_EQ(row.mode, "online");
  EXPECT_EQ(row.model, "whisper-1");
}

TEST(DictationEndToEnd, OnlineTranscriptionWithTheStoredKey) {
  if (!has_test_env()) GTEST_SKIP() << "needs scripts/test-env";
  run_online_dictation(false);
}

TEST(DictationEndToEnd, OnlineTranslationIsWhatIsPastedAndStored) {
  if (!has_test_env()) GTEST_SKIP() << "needs scripts/test-env";
  run_online_dictation(true);
}

}  // namespace
}  // namespace orevani::test
