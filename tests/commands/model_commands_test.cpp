#include <gtest/gtest.h>

#include <fstream>

#include "speech/speech.h"
#include "testing/test_app.h"
#include "testing/virtual_clock.h"

namespace orevani {
namespace {

TEST(ModelCommands, ReachTheManagerWithTheirArguments) {
  test::TestApp app;
  app.ctx.model_manager = std::make_shared<ModelManager>(app.events, std::make_shared<VirtualClock>(), nullptr,
                                                         app.dir.path());
  std::ofstream(app.dir / "models" / "ggml-base.bin") << "x";

  auto listed = app.call("list_models");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 8u);
  EXPECT_EQ(json_text((*listed)[1]),
            R"({"id":"whisper-base","name":"Whisper Base","filename":"ggml-base.bin",)"
            R"("url":"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin","sizeMb":142,)"
            R"("engineType":"whisper","isDirectory":false,"isDownloaded":true,"isDownloading":false})");
  EXPECT_EQ((*listed)[7]["engineType"], "sense_voice");

  EXPECT_EQ(app.call("download_model", {{"modelId", "foo"}}).error(),
            "モデルのダウンロードに失敗しました: 不明なモデルID: foo");
  EXPECT_TRUE(app.call("download_model", {{"modelId", "whisper-base"}}));  // present: no network
  EXPECT_TRUE(app.call("cancel_model_download"));
  EXPECT_TRUE(app.call("delete_model", {{"modelId", "whisper-base"}}));
  EXPECT_FALSE(std::filesystem::exists(app.dir / "models" / "ggml-base.bin"));
  EXPECT_EQ(app.events->payloads("model-deleted"), std::vector<Json>{"whisper-base"});
  EXPECT_EQ(json_text(*app.call("detect_gpu")), R"j({"available":false,"name":"CPU only (Linux)","vramMb":null})j");
}

TEST(ModelCommands, AnOverlongUnknownIdIsEchoedCut) {
  test::TestApp app;
  app.ctx.model_manager = std::make_shared<ModelManager>(app.events, std::make_shared<VirtualClock>(), nullptr,
                                                         app.dir.path());
  const std::string id = "whisper-" + std::string(15 * 1024 * 1024, 'z');
  const std::string expected =
      "モデルのダウンロードに失敗しました: 不明なモデルID: whisper-" + std::string(192, 'z') + "…";
  for (const char* command : {"download_model", "delete_model"}) {
    auto r = app.call(command, {{"modelId", id}});
    ASSERT_FALSE(r.has_value()) << command;
    EXPECT_EQ(r.error(), expected) << command;
  }
}

}  // namespace
}  // namespace orevani
