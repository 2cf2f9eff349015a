#include <gtest/gtest.h>

#include <fstream>

#include "core/events.h"
#include "speech/speech.h"
#include "speech/internal/sherpa_onnx.h"
#include "testing/temp_dir.h"
#include "testing/recording_event_sink.h"
#include "testing/virtual_clock.h"

namespace orevani {
namespace {

TEST(SherpaOnnx, PinnedLibraryLoads) {
  auto v = sherpa_onnx_version();
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, "1.13.8");
}

TEST(SherpaOnnx, MissingModelDirectoryFailsInTheLibrary) {
  test::TempDir dir;
  const auto missing = dir / "sense-voice-int8";
  // The library names the files it could not find: this also shows it read our paths at the
  // offsets we declared for its configuration.
  testing::internal::CaptureStderr();
  auto sv = create_sense_voice_engine(missing);
  const std::string sv_log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(sv);
  EXPECT_EQ(sv.error(), "認識器を作成できません（モデルディレクトリ: " + missing.string() + "）");
  EXPECT_NE(sv_log.find((missing / "tokens.txt").string()), std::string::npos) << sv_log;

  testing::internal::CaptureStderr();
  auto pk = create_parakeet_engine(dir / "parakeet");
  const std::string pk_log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(pk);
  EXPECT_NE(pk_log.find((dir / "parakeet" / "tokens.txt").string()), std::string::npos) << pk_log;
}

TEST(SherpaOnnx, LibraryReadsTheModelPathsWeDeclared) {
  // With the token table present the library goes on to check the model files themselves.
  test::TempDir dir;
  for (const char* sub : {"sv", "pk"}) {
    std::filesystem::create_directory(dir / sub);
    std::ofstream(dir / sub / "tokens.txt") << "a 0\n";
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_sense_voice_engine(dir / "sv"));
  EXPECT_FALSE(create_parakeet_engine(dir / "pk"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find((dir / "sv" / "model.int8.onnx").string()), std::string::npos) << log;
  EXPECT_NE(log.find((dir / "pk" / "encoder.int8.onnx").string()), std::string::npos) << log;
}

TEST(SherpaOnnx, EngineReportsTheLoadFailure) {
  test::TempDir dir;
  auto events = std::make_shared<RecordingEventSink>();
  auto engine = std::make_shared<OfflineTranscriptionEngine>(events, std::make_shared<VirtualClock>(), dir.path());
  testing::internal::CaptureStderr();
  auto r = run_offline_transcription(TranscriptionRequest{std::vector<float>(16000, 0.0f), "sensevoice-small",
                                                          (dir / "sense-voice-int8").string(), "auto", std::nullopt,
                                                          engine, EngineType::SenseVoice});
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::ModelLoad);
  EXPECT_TRUE(r.error().message().starts_with("モデルのロードに失敗しました: SenseVoiceモデルのロードに失敗: "));
  const auto payloads = events->payloads("model-state-changed");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[1]["eventType"], "loading_failed");
  EXPECT_EQ(payloads[1]["modelId"], "sensevoice-small");
}

}  // namespace
}  // namespace orevani
