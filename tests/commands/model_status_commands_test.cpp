#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "speech/speech.h"
#include "testing/held_engine.h"
#include "testing/test_app.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani {
namespace {

class OneModel final : public LoadedEngine {
 public:
  TextResult<std::string> transcribe(const std::vector<float>&, const std::string&,
                                     const std::optional<std::string>&) override {
    return std::string("ok");
  }
};

TEST(ModelStatusCommand, ReportsTheEngineState) {
  test::TestApp app;
  app.ctx.offline_engine = std::make_shared<OfflineTranscriptionEngine>(
      app.events, std::make_shared<VirtualClock>(), app.dir / "models",
      [](EngineType, const std::filesystem::path&) -> TextResult<std::unique_ptr<LoadedEngine>> {
        return std::unique_ptr<LoadedEngine>(new OneModel);
      });
  auto before = app.call("get_model_status");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(json_text(*before), R"({"loadedModelId":null,"isLoaded":false,"isLoading":false})");

  ASSERT_TRUE(run_offline_transcription(TranscriptionRequest{{0.1f}, "whisper-base", "/m/ggml-base.bin", "ja",
                                                             std::nullopt, app.ctx.offline_engine,
                                                             EngineType::Whisper}));
  auto after = app.call("get_model_status");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json_text(*after), R"({"loadedModelId":"whisper-base","isLoaded":true,"isLoading":false})");
}

TEST(ModelStatusCommand, ReportsTheLoadedModelWhileItTranscribes) {
  test::TestApp app;
  std::latch release(1);
  std::atomic<bool> running{false};
  app.ctx.offline_engine = std::make_shared<OfflineTranscriptionEngine>(
      app.events, std::make_shared<VirtualClock>(), app.dir / "models",
      [&](EngineType, const std::filesystem::path&) -> TextResult<std::unique_ptr<LoadedEngine>> {
        return std::unique_ptr<LoadedEngine>(new test::HeldEngine(release, running));
      });
  std::thread dictation([&] {
    EXPECT_TRUE(run_offline_transcription(TranscriptionRequest{{0.1f}, "whisper-base", "/m/ggml-base.bin", "ja",
                                                               std::nullopt, app.ctx.offline_engine,
                                                               EngineType::Whisper}));
  });
  const bool started = test::eventually([&] { return running.load(); }, std::chrono::seconds(5));
  auto during = app.call("get_model_status");
  release.count_down();
  dictation.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ(json_text(*during), R"({"loadedModelId":"whisper-base","isLoaded":true,"isLoading":false})");
}

}  // namespace
}  // namespace orevani
