// Every road a dictation's text takes to the history and to the focused window: the coordinator
// on fakes runs the real pipeline against a scripted offline engine and loopback stand-ins for
// the cloud and the local server, with a dictionary entry that puts control characters in too.
#include <filesystem>
#include <fstream>

#include "coordinator/pipeline_adapter.h"
#include "coordinator_fixture.h"
#include "db/dictionary_repository.h"
#include "services/api_keys.h"
#include "speech/speech.h"
#include "testing/in_memory_secret_store.h"
#include "testing/mock_http_server.h"
#include "testing/scripted_chat_server.h"
#include "testing/stepping_clock.h"

namespace orevani::test {
namespace {

using std::chrono::milliseconds;
using Cmd = CoordinatorCommand;

// A terminal escape, a NUL and a direction override between a tab and a line feed that stay.
const std::string kPayload = std::string("<\x1b[2J") + '\0' + "\u202e\t\n>";
const std::string kClean = "<[2J\t\n>";

class ScriptedModel final : public LoadedEngine {
 public:
  explicit ScriptedModel(std::shared_ptr<std::string> text) : text_(std::move(text)) {}
  TextResult<std::string> transcribe(const std::vector<float>&, const std::string&,
                                     const std::optional<std::string>&) override {
    return *text_;
  }

 private:
  std::shared_ptr<std::string> text_;
};

class CleanTextRoadsTest : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    server.post_form("/v1/audio/transcriptions",
                     [this](const std::vector<MockHttpServer::FormPart>&, httplib::Response& res) {
                       std::lock_guard lock(mutex);
                       res.set_content(Json{{"text", cloud_text}}.dump(), "application/json");
                     });
    server.post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = cloud_status;
      res.set_content(Json{{"choices", {{{"message", {{"content", cloud_answer}}}}}}}.dump(), "application/json");
    });
    server.get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"gemma4:e4b"}]})", "application/json");
    });
    server.get("/api/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"0.21.0"})", "application/json");
    });
    server.post("/api/chat", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(chat_answer(local_answer), "application/json");
    });
    server.start();
    secrets->set_password(kKeyringService, kOpenAiKeyAccount, "sk-test");

    const auto models = app.dir / "models";
    std::filesystem::create_directories(models);
    std::ofstream(models / "ggml-tiny.bin") << "model";
    PipelineDeps p;
    p.database = app.ctx.database.get();
    p.engine = std::make_shared<OfflineTranscriptionEngine>(
        app.events, clock, models,
        [text = engine_text](EngineType, const std::filesystem::path&) -> TextResult<std::unique_ptr<LoadedEngine>> {
          return std::unique_ptr<LoadedEngine>(new ScriptedModel(text));
        });
    p.runtime = runtime;
    p.models_dir = models;
    p.steps = std::make_shared<PipelineSteps>(LanguageDeps{secrets,
                                                           app.local_server,
                                                           app.ctx.database.get(),
                                                           std::make_shared<SteppingClock>(),
                                                           {.openai = server.base_url(), .gemini = server.base_url()},
                                                           {.base_url = server.base_url()}});
    deps.pipeline = std::make_shared<Pipeline>(p);
    downloaded_model = "whisper-tiny";

    set("offline_model", R"("whisper-tiny")");
    set("transcription_language", R"("ja")");
    set("output_language", R"("en")");
    set("sound_effect", "false");
    // Formatting runs whenever the dictionary has entries; with a model the local server lacks it
    // hands its text back, so the paste shows what the roads before it made.
    set("output_rules_mode", R"("offline")");
    set("offline_output_rules_model", R"("not-pulled")");
    auto guard = app.lock();
    ASSERT_TRUE(db::insert_dictionary_entry(guard.conn(), "orevani", "O" + kPayload + "revani"));
  }

  std::mutex mutex;
  std::string cloud_text, cloud_answer, local_answer;
  int cloud_status = 200;
  std::shared_ptr<std::string> engine_text = std::make_shared<std::string>();
  std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
  MockHttpServer server;
};

TEST_F(CleanTextRoadsTest, WhatReachesTheHistoryAndTheWindowHoldsNoControlCharacters) {
  struct Case {
    const char* road;
    std::vector<std::pair<const char*, const char*>> settings;
    std::string engine, cloud, cloud_answer, local_answer;
    int cloud_status;
    std::string original;
    std::optional<std::string> translated;
    std::string output;
    std::vector<std::string> pasted;
  };
  const std::vector<std::pair<const char*, const char*>> offline_only = {{"transcription_mode", R"("offline")"},
                                                                         {"translation_enabled", "false"}};
  const std::string dictionary = "O" + kClean + "revani";
  const Case cases[] = {
      {"offline engine", offline_only, "offline " + kPayload + " orevani", "", "", "", 200,
       "offline " + kClean + " " + dictionary, std::nullopt, "offline " + kClean + " " + dictionary,
       {"offline " + kClean + " " + dictionary}},
      {"cloud transcription and translation",
       {{"transcription_mode", R"("online")"}, {"translation_enabled", "true"}, {"translation_mode", R"("online")"}},
       "", "cloud " + kPayload + " orevani", "translated " + kPayload, "", 200, "cloud " + kClean + " " + dictionary,
       "translated " + kClean, "translated " + kClean, {"translated " + kClean}},
      {"local server translation",
       {{"transcription_mode", R"("offline")"}, {"translation_enabled", "true"}, {"translation_mode", R"("offline")"},
        {"offline_translation_model", R"("gemma4:e4b")"}},
       "local " + kPayload + " orevani", "", "", "local answer " + kPayload, 200, "local " + kClean + " " + dictionary,
       "local answer " + kClean, "local answer " + kClean, {"local answer " + kClean}},
      {"failed translation keeps the transcript",
       {{"transcription_mode", R"("offline")"}, {"translation_enabled", "true"}, {"translation_mode", R"("online")"}},
       "failed " + kPayload + " orevani", "", "", "", 500, "failed " + kClean + " " + dictionary, std::nullopt,
       "failed " + kClean + " " + dictionary, {}},
      {"dictionary replacement alone", offline_only, "plain orevani", "", "", "", 200, "plain " + dictionary,
       std::nullopt, "plain " + dictionary, {"plain " + dictionary}},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    for (const auto& [key, value] : c.settings) set(key, value);
    {
      std::lock_guard lock(mutex);
      *engine_text = c.engine;
      cloud_text = c.cloud;
      cloud_answer = c.cloud_answer;
      local_answer = c.local_answer;
      cloud_status = c.cloud_status;
    }
    app.events->clear();
    pasted.clear();
    clock->advance(milliseconds(1000));
    post(Cmd::StartRecording);
    ASSERT_TRUE(eventually([&] { return state() == RecordingState::Recording; }));
    clock->advance(milliseconds(1000));
    post(Cmd::StopRecording);
    ASSERT_TRUE(wait_idle_after_processing());

    EXPECT_EQ(app.events->payloads("transcription-error").empty(), c.cloud_status == 200);
    EXPECT_EQ(pasted, c.pasted);
    auto guard = app.lock();
    auto row = guard->prepare("SELECT original_text, translated_text, output_text FROM history");
    ASSERT_TRUE(row);
    ASSERT_TRUE(*row->step());
    EXPECT_EQ(row->text(0), c.original);
    if (c.translated) EXPECT_EQ(row->text(1), *c.translated);
    else EXPECT_TRUE(row->is_null(1));
    EXPECT_EQ(row->text(2), c.output);
    EXPECT_FALSE(*row->step());
    ASSERT_TRUE(guard->exec("DELETE FROM history"));
  }
}

}  // namespace
}  // namespace orevani::test
