#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "core/clock.h"
#include "core/events.h"
#include "speech/speech.h"
#include "speech/internal/whisper_engine.h"
#include "testing/temp_dir.h"
#include "testing/recording_event_sink.h"
#include "testing/test_audio.h"
#include "testing/virtual_clock.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

// Writes a random-weight model with the test tool; `sentence` wires its decoder to that text.
std::filesystem::path make_model(const test::TempDir& dir, const std::string& name, const std::string& sentence = {}) {
  const auto path = dir / name;
  std::string cmd = std::string(OREVANI_BINARY_DIR) + "/tools/make_ggml_model --out '" + path.string() + "'";
  if (!sentence.empty()) cmd += " --sentence '" + sentence + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "model tool failed: " << cmd;
  return path;
}

// Five seconds of a warbling tone in noise, 16 kHz mono.
std::vector<float> recording(double seconds = 5.0) { return test::warbling_tone(seconds, 7, 220, 0.5); }

class WhisperEngineTest : public ::testing::Test {
 protected:
  TranscriptionRequest request(const std::filesystem::path& model, std::string language = "en",
                               std::optional<std::string> prompt = std::nullopt) {
    return TranscriptionRequest{recording(), "whisper-tiny", model.string(), std::move(language), std::move(prompt),
                                engine, EngineType::Whisper};
  }
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const auto& p : events->payloads("model-state-changed")) out.push_back(p["eventType"]);
    return out;
  }

  test::TempDir dir;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<OfflineTranscriptionEngine> engine =
      std::make_shared<OfflineTranscriptionEngine>(events, clock, dir.path());
};

TEST_F(WhisperEngineTest, RandomModelTranscribesReusesUnloadsAndReloads) {
  const auto model = make_model(dir, "ggml-tiny.bin");
  auto first = run_offline_transcription(request(model));
  ASSERT_TRUE(first) << first.error().message();
  auto second = run_offline_transcription(request(model));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(event_types(), (std::vector<std::string>{"loading_started", "loading_completed"}));

  ASSERT_TRUE(engine->start_watcher());
  for (int i = 0; i < 31; ++i) {
    const auto rounds = engine->watcher_rounds();
    for (int w = 0; w < 5000 && clock->waiters() == 0; ++w) std::this_thread::sleep_for(1ms);
    clock->advance(kWatcherWake);
    for (int w = 0; w < 5000 && engine->watcher_rounds() == rounds; ++w) std::this_thread::sleep_for(1ms);
  }
  engine->stop_watcher();
  EXPECT_FALSE(engine->status().is_loaded);

  auto third = run_offline_transcription(request(model));
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(event_types(), (std::vector<std::string>{"loading_started", "loading_completed", "unloaded",
                                                     "loading_started", "loading_completed"}));
}

TEST_F(WhisperEngineTest, WiredModelAnswersItsSentenceForAnyLanguageAndPrompt) {
  const auto model = make_model(dir, "ggml-tiny.bin", "こんにちは、世界。Hello world.");
  for (const auto& [language, prompt] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"auto", std::nullopt}, {"en", "Tokyo, Osaka"}}) {
    auto r = run_offline_transcription(request(model, language, prompt));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "こんにちは、世界。Hello world.") << "language '" << language << "'";
  }
}

// The warm-up runs whisper.cpp with parameters of its own (one token, English, no timestamps): none
// of them may carry over into the dictation after it.
TEST_F(WhisperEngineTest, WarmUpLeavesTheNextAnswerAsItWas) {
  const std::string sentence = "こんにちは、世界。Hello world.";
  for (const auto& model : {make_model(dir, "ggml-tiny.bin", sentence), make_model(dir, "ggml-base.bin")}) {
    SCOPED_TRACE(model.filename().string());
    auto cold = request(model, "ja", "Tokyo, Osaka");
    cold.engine = std::make_shared<OfflineTranscriptionEngine>(events, clock, dir.path());
    auto warm = request(model, "ja", "Tokyo, Osaka");
    warm.engine = std::make_shared<OfflineTranscriptionEngine>(events, clock, dir.path());
    ASSERT_TRUE(warm.engine->preload(warm.model_id, model.string(), EngineType::Whisper));
    const auto cold_answer = run_offline_transcription(cold);
    const auto warm_answer = run_offline_transcription(warm);
    ASSERT_TRUE(cold_answer) << cold_answer.error().message();
    ASSERT_TRUE(warm_answer) << warm_answer.error().message();
    EXPECT_EQ(*warm_answer, *cold_answer);
    if (model.filename() == "ggml-tiny.bin") EXPECT_EQ(*warm_answer, sentence);
  }
  // Cut short before the encoder or after it, it leaves the model as usable.
  for (int asked_after : {0, 1}) {
    SCOPED_TRACE(asked_after);
    auto loaded = WhisperModel::load(dir / "ggml-tiny.bin");
    ASSERT_TRUE(loaded) << loaded.error();
    int asks = 0;
    (*loaded)->warm_up([&] { return asks++ >= asked_after; });
    EXPECT_GT(asks, asked_after);
    const auto answer = (*loaded)->transcribe(recording(), std::string("ja"), std::string("Tokyo, Osaka"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, sentence);
  }
}

TEST_F(WhisperEngineTest, MissingAndCorruptFilesFailToLoad) {
  const auto missing = dir / "ggml-missing.bin";
  auto r = run_offline_transcription(request(missing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "モデルのロードに失敗しました: Whisperモデルのロードに失敗: モデルファイルが見つかりません: " +
                missing.string());

  const auto corrupt = dir / "ggml-corrupt.bin";
  std::ofstream(corrupt) << "this is not a ggml model";
  r = run_offline_transcription(request(corrupt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::ModelLoad);
  EXPECT_TRUE(r.error().message().starts_with("モデルのロードに失敗しました: Whisperモデルのロードに失敗: "));

  // A real model cut short after its header.
  const auto full = make_model(dir, "ggml-full.bin");
  const auto truncated = dir / "ggml-truncated.bin";
  std::filesystem::copy_file(full, truncated);
  std::filesystem::resize_file(truncated, std::filesystem::file_size(full) / 2);
  r = run_offline_transcription(request(truncated));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::ModelLoad);

  const auto payloads = events->payloads("model-state-changed");
  ASSERT_EQ(payloads.size(), 6u);
  EXPECT_EQ(payloads[5]["eventType"], "loading_failed");
  EXPECT_FALSE(engine->status().is_loaded);
}

TEST_F(WhisperEngineTest, FileCheckRefusesEveryCutAndAcceptsTheWholeFile) {
  const auto full = make_model(dir, "ggml-full.bin");
  const auto size = std::filesystem::file_size(full);
  EXPECT_TRUE(model_file_complete(full));
  // Offsets in the minimal model: the header, the mel filters (to 64,376), the vocabulary (to
  // about 606,000), a tensor's header and its data, one byte short of the end; and one byte more.
  struct Case {
    const char* where;
    std::uintmax_t size;
    bool complete;
  };
  // A file too short for the magic is not ggml: whisper.cpp refuses it before allocating.
  for (const Case& c : {Case{"magic", 2, true}, Case{"hyper-parameters", 20, false}, Case{"filters", 1000, false},
                        Case{"vocabulary", 300'000, false}, Case{"first tensor header", 606'000, false},
                        Case{"tensor data", size / 2, false}, Case{"last byte", size - 1, false},
                        Case{"one byte more", size + 1, false}}) {
    SCOPED_TRACE(c.where);
    const auto cut = dir / "ggml-cut.bin";
    std::filesystem::copy_file(full, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, c.size);
    EXPECT_EQ(model_file_complete(cut), c.complete);
  }
  const auto other = dir / "not-ggml.bin";
  std::ofstream(other) << "this is not a ggml model";
  EXPECT_TRUE(model_file_complete(other));  // whisper.cpp refuses it before allocating
}

TEST_F(WhisperEngineTest, LanguageWithNulIsAnEscapedFailure) {
  const auto model = make_model(dir, "ggml-tiny.bin");
  auto r = run_offline_transcription(request(model, std::string("e\0n", 3)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Transcription);
  EXPECT_TRUE(r.error().message().starts_with("文字起こしエラー: エンジンパニック: ")) << r.error().message();
  EXPECT_FALSE(engine->status().is_loaded);
}

}  // namespace
}  // namespace orevani
