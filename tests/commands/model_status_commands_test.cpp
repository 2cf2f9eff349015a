#include <gtest/gtest.h>

#include "services/offline_engine.h"
#include "support/test_app.h"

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

}  // namespace
}  // namespace orevani
