// The offline model loads while the user speaks: the coordinator hands the recording's start to the
// real pipeline, whose engine here reads models through a scripted loader.
#include <filesystem>
#include <fstream>
#include <latch>

#include "coordinator/pipeline_adapter.h"
#include "coordinator_fixture.h"
#include "db/format_category_repository.h"
#include "speech/speech.h"
#include "testing/virtual_clock.h"

namespace orevani::test {
namespace {

using std::chrono::milliseconds;
using Cmd = CoordinatorCommand;

// Every model read, in order, by the file name it was read from, and what the models ran.
struct Loads {
  std::mutex mutex;
  std::vector<std::string> files;
  std::vector<std::string> runs;
  std::latch* hold = nullptr;  // a load waits for it
  std::vector<std::string> list() {
    std::lock_guard lock(mutex);
    return files;
  }
  std::vector<std::string> run_list() {
    std::lock_guard lock(mutex);
    return runs;
  }
  void ran(std::string what) {
    std::lock_guard lock(mutex);
    runs.push_back(std::move(what));
  }
};

class ScriptedModel final : public LoadedEngine {
 public:
  explicit ScriptedModel(Loads& loads) : loads_(loads) {}
  TextResult<std::string> transcribe(const std::vector<float>&, const std::string&,
                                     const std::optional<std::string>&) override {
    loads_.ran("transcribe");
    return std::string("モデルの答え");
  }
  void warm_up(const std::function<bool()>&) override { loads_.ran("warm up"); }

 private:
  Loads& loads_;
};

std::shared_ptr<OfflineTranscriptionEngine> scripted_engine(TestApp& app, std::shared_ptr<Clock> clock,
                                                            const std::filesystem::path& models, Loads& loads) {
  return std::make_shared<OfflineTranscriptionEngine>(
      app.events, std::move(clock), models,
      [&loads](EngineType, const std::filesystem::path& path) -> TextResult<std::unique_ptr<LoadedEngine>> {
        {
          std::lock_guard lock(loads.mutex);
          loads.files.push_back(path.filename().string());
        }
        if (loads.hold) loads.hold->wait();
        return std::unique_ptr<LoadedEngine>(new ScriptedModel(loads));
      });
}

// Two downloaded Whisper models in the models directory.
std::filesystem::path models_dir(TestApp& app) {
  const auto dir = app.dir / "models";
  std::filesystem::create_directories(dir);
  for (const char* name : {"ggml-tiny.bin", "ggml-base.bin"}) std::ofstream(dir / name) << "model";
  return dir;
}

class ModelPreloadTest : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    models = models_dir(app);
    engine = scripted_engine(app, clock, models, loads);
    PipelineDeps p;
    p.database = app.ctx.database.get();
    p.engine = engine;
    p.runtime = runtime;
    p.models_dir = models;
    deps.pipeline = std::make_shared<Pipeline>(p);
    downloaded_model = "whisper-tiny";
    set("transcription_mode", R"("offline")");
    set("offline_model", R"("whisper-tiny")");
  }

  void TearDown() override {
    if (!release.try_wait()) release.count_down();  // a failed test leaves no load waiting
    CoordinatorTest::TearDown();
  }

  std::filesystem::path models;
  Loads loads;
  std::latch release{1};
  std::shared_ptr<OfflineTranscriptionEngine> engine;
};

TEST_F(ModelPreloadTest, TheModelLoadsWhileRecordingAndTheStopUsesIt) {
  loads.hold = &release;
  start();
  post(Cmd::StartRecording);
  // The load runs before any stop: the recording is still on.
  ASSERT_TRUE(eventually([&] { return loads.list().size() == 1; }));
  EXPECT_EQ(state(), RecordingState::Recording);
  EXPECT_EQ(capture->stops, 0);
  EXPECT_TRUE(engine->status().is_loading);
  release.count_down();
  ASSERT_TRUE(eventually([&] { return engine->status().is_loaded; }));
  // Its first run's set-up too is done before the stop.
  ASSERT_TRUE(eventually([&] { return !loads.run_list().empty(); }));
  EXPECT_EQ(loads.run_list(), (std::vector<std::string>{"warm up"}));
  EXPECT_EQ(state(), RecordingState::Recording);

  clock->advance(milliseconds(1000));
  post(Cmd::StopRecording);
  ASSERT_TRUE(wait_idle_after_processing());
  EXPECT_EQ(app.events->payloads("transcription-complete"), (std::vector<Json>{Json("モデルの答え")}));
  EXPECT_EQ(loads.run_list(), (std::vector<std::string>{"warm up", "transcribe"}));
  EXPECT_EQ(loads.list(), (std::vector<std::string>{"ggml-tiny.bin"}));  // no second load at the stop
  EXPECT_EQ(app.events->payloads("model-state-changed").size(), 2u);   // loading_started, loading_completed
  EXPECT_EQ(pasted, (std::vector<std::string>{"モデルの答え"}));
}

TEST_F(ModelPreloadTest, ARecordingThatIsNotTranscribedLeavesTheModelLoaded) {
  struct Case {
    const char* name;
    std::size_t samples;
    FakeCapture::StopMode stop;
  };
  for (const Case& c : {Case{"too short", 7999, FakeCapture::StopMode::Samples},
                        Case{"refused by the capture", 16000, FakeCapture::StopMode::Refuse}}) {
    SCOPED_TRACE(c.name);
    capture->sample_count = c.samples;
    capture->stop_mode = c.stop;
    if (!handle) start();
    clock->advance(milliseconds(1000));
    post(Cmd::StartRecording);
    ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
    ASSERT_TRUE(eventually([&] { return engine->status().is_loaded; }));
    clock->advance(milliseconds(1000));
    post(Cmd::StopRecording);
    ASSERT_TRUE(eventually([&] { return state() == RecordingState::Idle; }));
    EXPECT_EQ(json_text(to_json(engine->status())),
              R"({"loadedModelId":"whisper-tiny","isLoaded":true,"isLoading":false})");
  }
  EXPECT_EQ(loads.list(), (std::vector<std::string>{"ggml-tiny.bin"}));
  EXPECT_TRUE(app.events->payloads("transcription-complete").empty());
}

// Which model the start of a recording loads: the one the run will transcribe with.
TEST(PipelinePreload, LoadsTheModelOfTheRunItsContextSelects) {
  struct Case {
    const char* name;
    const char* mode;
    const char* offline_model;
    std::optional<CategoryOverrides> chat_overrides;
    std::optional<DetectedContext> context;
    std::vector<std::string> loaded;
  };
  const DetectedContext in_chat{"Slack", "general", "chat"};
  CategoryOverrides to_base;
  to_base.offline_model = "whisper-base";
  CategoryOverrides to_online;
  to_online.transcription_mode = "online";
  const std::vector<Case> cases{
      {"offline", "offline", "whisper-tiny", std::nullopt, std::nullopt, {"ggml-tiny.bin"}},
      {"online", "online", "whisper-tiny", std::nullopt, std::nullopt, {}},
      {"category's model", "offline", "whisper-tiny", to_base, in_chat, {"ggml-base.bin"}},
      {"category's model, other context", "offline", "whisper-tiny", to_base, DetectedContext{"x", "y", ""},
       {"ggml-tiny.bin"}},
      {"category goes online", "offline", "whisper-tiny", to_online, in_chat, {}},
      {"model not on disk", "offline", "whisper-small", std::nullopt, std::nullopt, {}},
      {"unknown model", "offline", "no-such-model", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    {
      auto guard = app.lock();
      ASSERT_TRUE(settings::save_setting(guard.conn(), "transcription_mode", Json(c.mode).dump()));
      ASSERT_TRUE(settings::save_setting(guard.conn(), "offline_model", Json(c.offline_model).dump()));
      auto categories = db::load_format_categories(guard.conn());
      ASSERT_TRUE(categories);
      for (auto cat : *categories) {
        if (cat.id != "chat") continue;
        cat.overrides = c.chat_overrides;
        ASSERT_TRUE(db::update_format_category(guard.conn(), cat));
      }
    }
    Loads loads;
    const auto models = models_dir(app);
    auto runtime = std::make_shared<Runtime>();
    PipelineDeps p;
    p.database = app.ctx.database.get();
    p.engine = scripted_engine(app, std::make_shared<VirtualClock>(), models, loads);
    p.runtime = runtime;
    p.models_dir = models;
    Pipeline pipeline(p);
    pipeline.recording_started(c.context);
    runtime->shutdown();  // lets the posted load finish
    EXPECT_EQ(loads.list(), c.loaded);
  }
}

}  // namespace
}  // namespace orevani::test
