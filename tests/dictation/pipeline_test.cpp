/*
 * Follows a recording through the dictation pipeline: resolving settings, transcription, the
 * phrase filter for offline text, dictionary replacement, translation and formatting. One group
 * checks the settings resolution alone, the next runs the pipeline with a scripted engine and
 * recorded steps, and the last sends the real language steps to a stub HTTP server.
 * PipelineFixture holds the database, model folder and engine they share; a test stores its
 * settings and scripted answers there before it calls run. The results show which text each step
 * received and what survives a failure.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "coordinator/pipeline_adapter.h"
#include "core/logging.h"
#include "db/dictionary_repository.h"
#include "db/format_category_repository.h"
#include "dictation/dictation.h"
#include "services/settings_service.h"
#include "local_llm/internal/client.h"
#include "db/rules_repository.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/scripted_chat_server.h"
#include "testing/stepping_clock.h"
#include "testing/test_app.h"
#include "testing/virtual_clock.h"

namespace orevani {
namespace {

// Holds pointers into the fixture for prompts and error, so a test can read or change them
// although the engine owns this object. The text is copied instead, so it must be set before the
// model is loaded.
class ScriptedEngine final : public LoadedEngine {
 public:
  ScriptedEngine(std::string text, std::vector<std::optional<std::string>>* prompts, std::string* error)
      : text_(std::move(text)), prompts_(prompts), error_(error) {}
  TextResult<std::string> transcribe(const std::vector<float>&, const std::string&,
                                     const std::optional<std::string>& prompt) override {
    // Recorded before the error check, so a failing call leaves its prompt behind as well.
    prompts_->push_back(prompt);
    if (!error_->empty()) return std::unexpected(*error_);
    return text_;
  }

 private:
  std::string text_;
  std::vector<std::optional<std::string>>* prompts_;
  std::string* error_;
};

// Replaces the online, translation and formatting steps with ones that mark the text. A result of
// "[en] x (formatted)" therefore shows that x was translated first and formatted second.
class RecordingSteps final : public PipelineSteps {
 public:
  AppResult<std::string> transcribe_online(const std::vector<float>&, const std::string& model, const std::string&,
                                           const std::optional<std::string>& hint,
                                           const std::optional<std::string>&) override {
    online_models.push_back(model);
    online_hint = hint;
    return online_text;
  }
  AppResult<TranslationOutcome> translate_text(const std::string& text, const PipelineSettings& s,
                                               const std::string&, const std::string&) override {
    translated.push_back(text);
    translation_settings = s;
    // Comes before the check of the switch, so a scripted error is returned even when translation
    // is off in the settings.
    if (translation_error) return std::unexpected(*translation_error);
    // An empty outcome means that nothing was translated, and the pipeline goes on with the
    // transcript.
    if (!s.translation_enabled) return TranslationOutcome{};
    return TranslationOutcome{"[" + s.output_language + "] " + text, s.output_language};
  }
  std::string format_text(const std::string& text, const Settings&, const std::vector<PromptRule>&,
                          const std::vector<FormatCategory>&, const std::optional<DetectedContext>&) override {
    return text + " (formatted)";
  }

  std::string online_text = "online text";
  std::vector<std::string> online_models;
  std::optional<std::string> online_hint;
  std::vector<std::string> translated;
  PipelineSettings translation_settings;
  std::optional<AppError> translation_error;
};

struct PipelineFixture {
  PipelineFixture() {
    std::filesystem::create_directories(models);
    // Only whisper-tiny gets a file, so another known model such as whisper-base counts as not
    // downloaded.
    std::ofstream(models / "ggml-tiny.bin") << "model";
    // The loader captures this and reads load_error and engine_text when a model is loaded, so
    // tests can set them after construction. The fixture has to stay at its address while the
    // engine can still load.
    engine = std::make_shared<OfflineTranscriptionEngine>(
        app.events, std::make_shared<VirtualClock>(), models,
        [this](EngineType, const std::filesystem::path&) -> TextResult<std::unique_ptr<LoadedEngine>> {
          if (!load_error.empty()) return std::unexpected(load_error);
          return std::unique_ptr<LoadedEngine>(new ScriptedEngine(engine_text, &prompts, &engine_error));
        });
    set("transcription_mode", "\"offline\"");
    set("offline_model", "\"whisper-tiny\"");
    std::ofstream(phrases) << R"({"ja": ["ご視聴ありがとうございました"]})";
  }
  // Takes the value as JSON text: a string needs its own quotes, as in "\"offline\"", while true
  // is passed bare. The lock is released on return, before a run uses the database.
  void set(const std::string& key, const std::string& json) {
    auto g = app.lock();
    ASSERT_TRUE(settings::save_setting(g.conn(), key, json));
  }
  std::string add_category(const CategoryOverrides& overrides) {
    auto g = app.lock();
    auto c = db::insert_format_category(g.conn(), "Chat", {"slack"}, {}, "");
    EXPECT_TRUE(c);
    // The insert takes no overrides, so they are added to the returned row and stored by a second
    // call.
    c->overrides = overrides;
    EXPECT_TRUE(db::update_format_category(g.conn(), *c));
    return c->id;
  }
  std::expected<coordinator::PipelineResult, std::string> run(std::optional<DetectedContext> context = std::nullopt,
                                                              std::uint64_t duration = 1234) {
    PipelineDeps deps;
    deps.database = app.ctx.database.get();
    deps.engine = engine;
    deps.models_dir = models;
    // The phrase file is read when the pipeline asks for the filter, so a test may delete it after
    // the fixture is built.
    deps.load_filter = [this] { return load_hallucination_filter_from(phrases); };
    deps.steps = steps;
    return run_pipeline(deps, std::vector<float>(8000, 0.1f), std::move(context), duration);
  }

  // Declared first because models and phrases are initialised from app.dir, and members are
  // initialised in order of declaration.
  test::TestApp app;
  std::filesystem::path models = app.dir / "models";
  std::filesystem::path phrases = app.dir / "phrases.json";
  std::shared_ptr<OfflineTranscriptionEngine> engine;
  std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>();
  std::string engine_text = "こんにちは";
  std::string engine_error;
  std::string load_error;
  std::vector<std::optional<std::string>> prompts;
};

// Only the category id varies; it is what leads the pipeline to the overrides of a stored
// category.
DetectedContext context_for(const std::string& category_id) { return {"slack", "general", category_id}; }

TEST(PipelineSettingsResolution, EachAbsentOverrideFallsBackToTheSetting) {
  Settings s = default_settings();
  // Switched on so that the override to false below makes a visible difference.
  s.translation_enabled = true;
  FormatCategory category;
  const PipelineSettings global = resolve_pipeline_settings(s, nullptr);
  category.overrides = CategoryOverrides{};
  EXPECT_EQ(json_text(Json{resolve_pipeline_settings(s, &category).transcription_mode.text()}),
            json_text(Json{global.transcription_mode.text()}));

  // One override at a time: exactly that field changes.
  using Set = std::function<void(CategoryOverrides&)>;
  using Get = std::function<std::string(const PipelineSettings&)>;
  // One row per field that can be overridden: its name, a setter for the override and a getter for
  // the resolved value as text.
  const std::vector<std::tuple<const char*, Set, Get>> fields = {
      {"transcription_mode", [](auto& o) { o.transcription_mode = "x"; }, [](auto& p) { return p.transcription_mode.text(); }},
      {"online_model", [](auto& o) { o.online_model = "x"; }, [](auto& p) { return p.online_model; }},
      {"offline_model", [](auto& o) { o.offline_model = "x"; }, [](auto& p) { return p.offline_model; }},
      {"translation_enabled", [](auto& o) { o.translation_enabled = false; },
       [](auto& p) { return std::string(p.translation_enabled ? "true" : "false"); }},
      {"translation_mode", [](auto& o) { o.translation_mode = "x"; }, [](auto& p) { return p.translation_mode.text(); }},
      {"online_translation_model", [](auto& o) { o.online_translation_model = "x"; },
       [](auto& p) { return p.online_translation_model; }},
      {"offline_translation_model", [](auto& o) { o.offline_translation_model = "x"; },
       [](auto& p) { return p.offline_translation_model; }},
      {"output_language", [](auto& o) { o.output_language = "x"; }, [](auto& p) { return p.output_language; }},
  };
  for (const auto& [name, set, get] : fields) {
    // Built anew each round, so an override from an earlier row cannot linger.
    CategoryOverrides o;
    set(o);
    category.overrides = o;
    const auto resolved = resolve_pipeline_settings(s, &category);
    // Compares each field after each override, 8 by 8. Checking only the field that was set would
    // miss a mix-up, such as an online_model override that also lands in offline_model.
    for (const auto& [other, unused, get_other] : fields) {
      if (std::string(other) == name) EXPECT_NE(get_other(resolved), get_other(global)) << name;
      else EXPECT_EQ(get_other(resolved), get_other(global)) << name << " changed " << other;
    }
  }
  // Differs from the empty overrides object above: here the optional itself is empty and must not
  // be read.
  category.overrides.reset();  // no overrides object at all
  EXPECT_EQ(resolve_pipeline_settings(s, &category).translation_enabled, true);
}

// An override of false has to count as a choice. Treating it like an absent value would let the
// global true through.
TEST(Pipeline, CategoryTranslationOffBeatsGlobalOn) {
  PipelineFixture f;
  f.set("translation_enabled", "true");
  CategoryOverrides o;
  o.translation_enabled = false;
  const auto id = f.add_category(o);
  log::Capture capture;
  auto r = f.run(context_for(id));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(f.steps->translation_settings.translation_enabled);
  EXPECT_FALSE(r->translated_text);
  EXPECT_FALSE(r->output_language);
  EXPECT_EQ(r->output_text, "こんにちは (formatted)");
  EXPECT_TRUE(capture.contains("パイプライン設定解決: mode=offline, translation=false, output_lang=en, override=Chat"));

  // Without the category the global switch holds and the translation goes on to formatting.
  r = f.run(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->translated_text, "[en] こんにちは");
  EXPECT_EQ(r->output_language, "en");
  EXPECT_EQ(r->output_text, "[en] こんにちは (formatted)");
}

TEST(Pipeline, OfflineRunAssemblesTheResult) {
  PipelineFixture f;
  {
    auto g = f.app.lock();
    ASSERT_TRUE(db::insert_dictionary_entry(g.conn(), "こんにちは", "今日は"));
    // An entry with an empty display value still takes its place in the hint, which is why two
    // commas follow each other there.
    ASSERT_TRUE(db::insert_dictionary_entry(g.conn(), "x", ""));
    ASSERT_TRUE(db::insert_dictionary_entry(g.conn(), "y", "Osaka"));
  }
  // No category has this id. The run must carry on with the global settings instead of failing.
  auto r = f.run(context_for("deleted-category"));
  ASSERT_TRUE(r) << r.error();
  // The engine said こんにちは; the dictionary replacement has already been applied to what is reported
  // as the original text.
  EXPECT_EQ(r->original_text, "今日は");
  EXPECT_EQ(r->transcription_language, "ja");
  EXPECT_EQ(r->transcription_mode, "offline");
  EXPECT_EQ(r->transcription_model, "whisper-tiny");
  EXPECT_EQ(r->duration_ms, 1234u);
  ASSERT_EQ(f.prompts.size(), 1u);
  EXPECT_EQ(f.prompts[0], "今日は, , Osaka");  // the hint, empty display values included
}

TEST(Pipeline, EmptyDictionaryGivesNoHint) {
  PipelineFixture f;
  ASSERT_TRUE(f.run());
  ASSERT_EQ(f.prompts.size(), 1u);
  // Tests for an absent prompt; an empty string would be a present value and fail here.
  EXPECT_FALSE(f.prompts[0]);
}

// The global settings say online, and their offline model is whisper-tiny, which has a file. An
// error naming whisper-base therefore shows that both overrides were used.
TEST(Pipeline, CategoryCanSwitchToOfflineWithItsOwnModel) {
  PipelineFixture f;
  f.set("transcription_mode", "\"online\"");
  CategoryOverrides o;
  o.transcription_mode = "offline";
  o.offline_model = "whisper-base";
  const auto id = f.add_category(o);
  auto r = f.run(context_for(id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "オフラインモデルがダウンロードされていません: whisper-base");
}

// An id that is not known and a known model without its file give different messages. Both end the
// run before the translation step, as the empty list at the end shows.
TEST(Pipeline, OfflineModelErrorsHaveTheirExactTexts) {
  PipelineFixture f;
  f.set("offline_model", "\"whisper-huge\"");
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "不明なモデルID: whisper-huge");
  f.set("offline_model", "\"whisper-small\"");
  r = f.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "オフラインモデルがダウンロードされていません: whisper-small");
  EXPECT_TRUE(f.steps->translated.empty());
}

TEST(Pipeline, EngineFailuresAreTranscriptionFailuresNotMicrophoneOnes) {
  PipelineFixture f;
  f.engine_error = "decoder failed";
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "文字起こしエラー: 文字起こし失敗: decoder failed");

  // load_error is read only by the loader, so a new fixture is used whose engine has not yet
  // loaded a model.
  PipelineFixture g;
  g.load_error = "bad magic";
  r = g.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "モデルのロードに失敗しました: Whisperモデルのロードに失敗: bad magic");
}

// The phrase matches despite the blanks around it. Filtering is not a failure: the run goes on
// with an empty text, and the formatter's suffix is all that is left.
TEST(Pipeline, FilteredOfflineTranscriptGoesOnEmpty) {
  PipelineFixture f;
  f.engine_text = " ご視聴ありがとうございました ";
  auto r = f.run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->original_text, "");
  EXPECT_EQ(r->output_text, " (formatted)");
}

// The same phrase that is dropped offline stays here, although the filter file is in place. The
// stored mode "cloud" is also reported as it stands, not turned into "online".
TEST(Pipeline, OnlineTranscriptIsNeverFiltered) {
  PipelineFixture f;
  f.set("transcription_mode", "\"cloud\"");  // anything but "offline" is online
  f.steps->online_text = "ご視聴ありがとうございました";
  auto r = f.run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->original_text, "ご視聴ありがとうございました");
  EXPECT_EQ(r->transcription_mode, "cloud");
  EXPECT_EQ(r->transcription_model, "whisper-1");
  EXPECT_EQ(f.steps->online_models, std::vector<std::string>{"whisper-1"});
}

// A filter that cannot be loaded costs only the filtering: the phrase stays in the transcript and
// the reason goes to the log.
TEST(Pipeline, MissingPhraseFileIsPassedOver) {
  PipelineFixture f;
  std::filesystem::remove(f.phrases);
  f.engine_text = "ご視聴ありがとうございました";
  log::Capture capture;
  auto r = f.run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->original_text, "ご視聴ありがとうございました");
  EXPECT_TRUE(capture.contains("HallucinationFilterの初期化に失敗（スキップ）: hallucination_phrases.json の読み込みに失敗: "));
}

// Translation is not enabled here; the scripted step returns its error regardless. run_pipeline
// passes on the message alone, without the transcript.
TEST(Pipeline, TranslationErrorEndsTheRun) {
  PipelineFixture f;
  f.steps->translation_error = AppError::translation("timeout");
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::translation("timeout").message());
}

// Calls Pipeline directly because its error carries the transcript next to the message, so the
// dictated words are not lost when translation fails.
TEST(Pipeline, FailedTranslationStillHandsBackTheTranscript) {
  PipelineFixture f;
  f.steps->translation_error = AppError::translation("timeout");
  PipelineDeps deps;
  deps.database = f.app.ctx.database.get();
  deps.engine = f.engine;
  deps.models_dir = f.models;
  deps.steps = f.steps;
  auto r = Pipeline(deps).run(std::vector<float>(8000, 0.1f), std::nullopt, 900);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, AppError::translation("timeout").message());
  ASSERT_TRUE(r.error().transcript);
  EXPECT_EQ(r.error().transcript->original_text, "こんにちは");
  // The missing " (formatted)" suffix shows that the run stopped before formatting and falls back
  // to the transcript.
  EXPECT_EQ(r.error().transcript->output_text, "こんにちは");
  EXPECT_FALSE(r.error().transcript->translated_text);
  EXPECT_EQ(r.error().transcript->transcription_mode, "offline");
  EXPECT_EQ(r.error().transcript->duration_ms, 900u);
}

// What a hostile service might answer: a NUL, a colour escape, a bell and a direction override.
const std::string kHostile = std::string("a\0b", 3) + "\x1b[31mred\a\u202eevil";
// Only the control characters go: NUL, escape, bell and U+202E. The printable rest of the colour
// sequence, "[31m", stays as plain text.
const std::string kHostileCleaned = "ab[31mredevil";

// Each step answers the hostile text in its own way.
class HostileSteps final : public PipelineSteps {
 public:
  AppResult<std::string> transcribe_online(const std::vector<float>&, const std::string&, const std::string&,
                                           const std::optional<std::string>&,
                                           const std::optional<std::string>&) override {
    return "heard " + kHostile;
  }
  AppResult<TranslationOutcome> translate_text(const std::string& text, const PipelineSettings&, const std::string&,
                                               const std::string&) override {
    // Keeps what each later step was given, so the test can tell cleaning between steps from
    // cleaning at the end only.
    seen.push_back(text);
    // U+009B is the one-character form of the escape that opens a control sequence. Once it is
    // removed, "2J" stays behind as text.
    return TranslationOutcome{"translated " + kHostile + "\u009b2J", "en"};
  }
  std::string format_text(const std::string& text, const Settings&, const std::vector<PromptRule>&,
                          const std::vector<FormatCategory>&, const std::optional<DetectedContext>&) override {
    seen.push_back(text);
    return "formatted\t" + kHostile + "\u2066\n";
  }
  std::vector<std::string> seen;
};

TEST(Pipeline, ControlCharactersOfEveryServiceAreRemovedBeforeHistoryAndOutput) {
  PipelineFixture f;
  f.set("transcription_mode", R"("online")");
  {
    // A dictionary entry can bring the same characters back in after the transcription.
    auto g = f.app.lock();
    ASSERT_TRUE(db::insert_dictionary_entry(g.conn(), "heard", "he\u202eard\x1b"));
  }
  auto hostile = std::make_shared<HostileSteps>();
  PipelineDeps deps;
  deps.database = f.app.ctx.database.get();
  deps.engine = f.engine;
  deps.models_dir = f.models;
  deps.steps = hostile;
  // Translation is not switched on, yet HostileSteps translates. The pipeline calls the step
  // anyway and leaves the decision about the switch to it.
  auto r = run_pipeline(deps, std::vector<float>(8000, 0.1f), std::nullopt, 10);
  ASSERT_TRUE(r) << r.error();
  // Cleaning has to follow the dictionary replacement. Done only before it, the override and
  // escape brought in by the entry for "heard" would remain in the text.
  EXPECT_EQ(r->original_text, "heard " + kHostileCleaned);
  EXPECT_EQ(r->translated_text, "translated " + kHostileCleaned + "2J");
  EXPECT_EQ(r->output_text, "formatted\t" + kHostileCleaned + "\n");  // tab and line feed stay
  // The later steps already work on the cleaned text.
  EXPECT_EQ(hostile->seen, (std::vector<std::string>{"heard " + kHostileCleaned, "translated " + kHostileCleaned + "2J"}));
}

TEST(Pipeline, ControlCharactersOfTheOfflineEngineAreRemoved) {
  PipelineFixture f;
  // Set before the run, since the loader copies it into the engine.
  f.engine_text = kHostile;
  auto r = f.run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->original_text, kHostileCleaned);
  EXPECT_EQ(r->output_text, kHostileCleaned + " (formatted)");
}

TEST(Pipeline, AnOverlongModelIdIsCutInTheError) {
  PipelineFixture f;
  const std::string id(100000, 'm');
  f.set("offline_model", json_text(Json(id)));
  auto r = f.run();
  ASSERT_FALSE(r);
  // The id is cut to 200 characters and an ellipsis, so a 100,000-character setting cannot flood
  // the message.
  EXPECT_EQ(r.error(), "不明なモデルID: " + std::string(200, 'm') + "…");
}

// The offline roads against a local server stub: its replies decide what the dictation keeps.
struct LocalRoads {
  explicit LocalRoads(std::string chat_body) {
    // Lists the model under the same name that the settings below choose for translation and
    // formatting.
    server.get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"gemma4:e4b"}]})", "application/json");
    });
    server.get("/api/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"0.21.0"})", "application/json");
    });
    // Captured by value, because the handler runs long after the constructor's parameter is gone.
    // Translation and formatting both get this one body as their answer.
    server.post("/api/chat", [chat_body](const httplib::Request&, httplib::Response& res) {
      res.set_content(chat_body, "application/json");
    });
    server.start();
    f.set("translation_enabled", "true");
    f.set("translation_mode", R"("offline")");
    f.set("offline_translation_model", R"("gemma4:e4b")");
    f.set("output_language", R"("en")");
    f.set("transcription_language", R"("ja")");
    f.set("format_enabled", "true");
    f.set("output_rules_mode", R"("offline")");
    f.set("offline_output_rules_model", R"("gemma4:e4b")");
    // Taken after the last call to set, which locks for itself, and held until the constructor
    // ends.
    auto g = f.app.lock();
    EXPECT_TRUE(db::insert_prompt_rule(g.conn(), "丁寧に"));
  }
  std::expected<coordinator::PipelineResult, coordinator::PipelineFailure> run() {
    PipelineDeps deps;
    deps.database = f.app.ctx.database.get();
    deps.engine = f.engine;
    deps.models_dir = f.models;
    // The real steps, pointed at the stub server, in place of the recording ones. Setting steps
    // here leaves the fixture's own steps unused.
    deps.steps = std::make_shared<PipelineSteps>(LanguageDeps{nullptr,
                                                              f.app.local_server,
                                                              f.app.ctx.database.get(),
                                                              std::make_shared<test::SteppingClock>(),
                                                              {},
                                                              {.base_url = server.base_url()}});
    return Pipeline(deps).run(std::vector<float>(8000, 0.1f), std::nullopt, 900);
  }
  PipelineFixture f;
  test::MockHttpServer server;
};

// The marked thinking part is cut from the reply, so "hmm" does not reach the text. The same
// answer serves both steps, which is why the translation and the output are equal.
TEST(PipelineLocalServer, TranslatesAndFormatsOnTheLocalServer) {
  LocalRoads roads(test::chat_answer("<|think|>hmm</|think|>Hello."));
  auto r = roads.run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->original_text, "こんにちは");
  EXPECT_EQ(r->translated_text, "Hello.");
  EXPECT_EQ(r->output_text, "Hello.");
  // Translation and formatting share a single start of the local server.
  EXPECT_EQ(roads.f.app.local_server->starts.load(), 1);
}

// The escape, the bell and U+202E are removed from the reply, while "]0;title" between them is
// printable and stays.
TEST(PipelineLocalServer, ControlCharactersOfTheLocalServerAreRemoved) {
  LocalRoads roads(test::chat_answer("Hello \x1b]0;title\x07world\u202e."));
  auto r = roads.run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->translated_text, "Hello ]0;titleworld.");
  EXPECT_EQ(r->output_text, "Hello ]0;titleworld.");
}

TEST(PipelineLocalServer, AnUnreadableReplyFailsTheTranslationAndKeepsTheTranscript) {
  // One reply is not JSON; the other is ten bytes over the size limit. Both must end in the same
  // kind of parse error. The reply is fixed at construction, so each round builds its own
  // LocalRoads.
  for (const std::string reply : {std::string("<html>busy</html>"), std::string(local_llm::kMaxChatReplyBytes + 10, '{')}) {
    LocalRoads roads(reply);
    auto r = roads.run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("翻訳エラー: レスポンスのパースに失敗: ")) << r.error().message;
    ASSERT_TRUE(r.error().transcript);
    EXPECT_EQ(r.error().transcript->original_text, "こんにちは");
    EXPECT_EQ(r.error().transcript->output_text, "こんにちは");
  }
}

// Formatting is more forgiving than translation: an unreadable reply is logged and the run
// succeeds with the unformatted text.
TEST(PipelineLocalServer, AnUnreadableFormattingReplyKeepsTheText) {
  LocalRoads roads("not json");
  // With translation on, the same unreadable reply would end the run before formatting was
  // reached.
  roads.f.set("translation_enabled", "false");
  log::Capture logs;
  auto r = roads.run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output_text, "こんにちは");
  EXPECT_TRUE(logs.contains("オフラインLLMフォーマット失敗→原文フォールバック (model=gemma4:e4b"));
}

}  // namespace
}  // namespace orevani
