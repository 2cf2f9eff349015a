/*
 * Exercises an engine that keeps one speech model loaded, reuses it for transcriptions and
 * preloads, and unloads it after an idle spell. Each test builds a Fixture whose loader callback
 * hands the engine FakeEngine objects steered by the shared Script. A test sets script fields,
 * sends work through run_offline_transcription, preload or release_model, then checks the results,
 * the script's log and the recorded model-state-changed events. Latches hold a load, warm-up or
 * transcription open, so overlapping calls meet in a known order. Idle time and wait limits run on
 * a virtual clock the tests advance by hand; real-time polling only waits for other threads to
 * catch up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include "core/clock.h"
#include "core/events.h"
#include "speech/speech.h"
#include "testing/recording_event_sink.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

// Scripted engines: what they answer, and a record of loads, frees and transcriptions.
struct Script {
  // Guards log and languages, which engine calls on other threads append to. The plain strings and
  // latch pointers have no lock, so set them only while no request or preload is running.
  std::mutex mutex;
  std::vector<std::string> log;
  std::atomic<int> loads{0};
  std::string fail_load;             // non-empty: the next loads fail with it
  std::string engine_error;          // non-empty: transcribe reports it
  std::string throw_text;            // non-empty: transcribe throws it
  // The latches belong to the test and must outlive the threads that wait on them. A latch that
  // has counted down stays open, so later calls pass straight through even if the pointer is left
  // set.
  std::latch* hold_load = nullptr;   // a load waits for it
  std::latch* hold_transcribe = nullptr;
  std::latch* hold_warm_up = nullptr;
  // Empty until a warm-up has run; calling it before then would throw.
  std::function<bool()> give_way;  // the last warm-up's
  // Stays true only while a call sits on hold_transcribe. Without that latch it flips back at
  // once, so polling for it makes sense only when the latch is set.
  std::atomic<bool> transcribing{false};
  std::vector<std::string> languages;
  // Takes the mutex itself, so a caller must not already hold it.
  void note(std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  }
};

// Holds a plain reference to the Script, which therefore has to outlive every engine the loader
// creates.
class FakeEngine final : public LoadedEngine {
 public:
  FakeEngine(Script& s, std::string name) : s_(s), name_(std::move(name)) {}
  // Logging the destruction lets tests check the order of a free against the next load, not merely
  // that it happened.
  ~FakeEngine() override { s_.note("free " + name_); }
  // The language is recorded before either failure is raised, so failing calls leave an entry too.
  // A throw takes precedence over engine_error when both are set.
  TextResult<std::string> transcribe(const std::vector<float>& samples, const std::string& language,
                                     const std::optional<std::string>&) override {
    s_.transcribing = true;
    if (s_.hold_transcribe) s_.hold_transcribe->wait();
    s_.transcribing = false;
    {
      std::lock_guard lock(s_.mutex);
      s_.languages.push_back(language);
    }
    if (!s_.throw_text.empty()) throw std::runtime_error(s_.throw_text);
    if (!s_.engine_error.empty()) return std::unexpected(s_.engine_error);
    // The spaces at both ends are deliberate test data: trimming anywhere on the way out would
    // change the text the tests compare.
    return "  " + name_ + " heard " + std::to_string(samples.size()) + " ";
  }
  void warm_up(const std::function<bool()>& give_way) override {
    s_.give_way = give_way;  // before the note the test waits for
    s_.note("warm up " + name_);
    // The fake never polls give_way, so it ends only when the latch opens. That leaves a test time
    // to watch the callback's answer change while the warm-up is still in progress.
    if (s_.hold_warm_up) s_.hold_warm_up->wait();
  }

 private:
  Script& s_;
  std::string name_;
};

struct Fixture {
  Fixture() {
    engine = std::make_shared<OfflineTranscriptionEngine>(
        events, clock, "/models",
        [this](EngineType, const std::filesystem::path& path) -> TextResult<std::unique_ptr<LoadedEngine>> {
          // Counted before the latch and the failure check. A test can thus wait for loads == 1 to
          // know that a load is in progress, and failed attempts count as well.
          ++script.loads;
          if (script.hold_load) script.hold_load->wait();
          if (!script.fail_load.empty()) return std::unexpected(script.fail_load);
          // Reached only by a load that succeeds, so a failed one raises the counter but leaves no
          // log entry.
          script.note("load " + path.string());
          // The path doubles as the engine's name, so both the log and the transcribed text show
          // which model did the work.
          return std::unique_ptr<LoadedEngine>(new FakeEngine(script, path.string()));
        });
  }
  // The path is derived from the id, so request("m") and a preload of "m" from "/models/m" refer
  // to the same model. The default input is 1600 samples, the number that appears in the expected
  // texts.
  TranscriptionRequest request(std::string id, std::vector<float> samples = std::vector<float>(1600, 0.1f)) {
    return TranscriptionRequest{std::move(samples), id, "/models/" + id, "ja", std::nullopt, engine,
                                EngineType::Whisper};
  }
  // Gives the event type and model id in the order of emission. The id stays Json because an
  // unloaded event carries null there.
  std::vector<std::pair<std::string, Json>> states() {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& p : events->payloads("model-state-changed"))
      out.emplace_back(p["eventType"].get<std::string>(), p["modelId"]);
    return out;
  }
  // Lets the watcher finish exactly one more wake on virtual time.
  void watcher_step() {
    // Read before time moves; otherwise the watcher could finish its round first and the loop
    // below would wait for a change that had already happened.
    const auto rounds = engine->watcher_rounds();
    // The watcher has to be parked on the clock before it is advanced, or the step could pass
    // before its wait begins. Any waiter satisfies this check, so use the helper only when no
    // other thread waits on the clock.
    for (int i = 0; i < 5000 && clock->waiters() == 0; ++i) std::this_thread::sleep_for(1ms);
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_GE(clock->waiters(), 1);
    // The tests count on one wake being 10 s: 30 steps make 300,000 ms.
    clock->advance(kWatcherWake);
    for (int i = 0; i < 5000 && engine->watcher_rounds() == rounds; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(engine->watcher_rounds(), rounds);
  }

  // Declared first so that it is destroyed last: when the engine goes and frees its model,
  // FakeEngine's destructor still writes to this log.
  Script script;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<OfflineTranscriptionEngine> engine;
};

TEST(OfflineEngine, FirstRequestLoadsAndLaterOnesReuseTheModel) {
  Fixture f;
  auto first = run_offline_transcription(f.request("whisper-tiny"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "  /models/whisper-tiny heard 1600 ");  // the engine's text, untouched
  auto second = run_offline_transcription(f.request("whisper-tiny"));
  ASSERT_TRUE(second);
  EXPECT_EQ(f.script.loads, 1);
  const auto payloads = f.events->payloads("model-state-changed");
  ASSERT_EQ(payloads.size(), 2u);
  // Compared as text, so the key order and the explicit null error are part of what is checked.
  EXPECT_EQ(json_text(payloads[0]), R"({"eventType":"loading_started","modelId":"whisper-tiny","error":null})");
  EXPECT_EQ(json_text(payloads[1]), R"({"eventType":"loading_completed","modelId":"whisper-tiny","error":null})");
  const auto st = f.engine->status();
  EXPECT_TRUE(st.is_loaded);
  EXPECT_EQ(st.loaded_model_id, "whisper-tiny");
  EXPECT_EQ(json_text(to_json(st)), R"({"loadedModelId":"whisper-tiny","isLoaded":true,"isLoading":false})");
}

TEST(OfflineEngine, ConcurrentRequestsCauseOneLoad) {
  Fixture f;
  std::latch release(1);
  // Keeps the first load open until the other threads have queued up, so the overlap does not
  // depend on scheduling.
  f.script.hold_load = &release;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (run_offline_transcription(f.request("whisper-base"))) ++ok;
    });
  ASSERT_TRUE(test::eventually([&] { return f.script.loads == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(f.engine->status().is_loading);
  // The other five are queued behind the loading flag before the load ends.
  EXPECT_TRUE(test::eventually([&] { return f.engine->load_waiters() == 5; }, std::chrono::seconds(5)));
  release.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(f.script.loads, 1);
  const auto states = f.states();
  // Six requests but one pair of events: those that waited for the load announce nothing.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].first, "loading_started");
  EXPECT_EQ(states[1].first, "loading_completed");
}

TEST(OfflineEngine, AnotherModelReplacesTheLoadedOneWithoutUnloadedEvent) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("model-a")));
  // Drops the events of the first load, leaving only those of the swap.
  f.events->clear();
  ASSERT_TRUE(run_offline_transcription(f.request("model-b")));
  // The old model is freed before the new one is loaded, so two models are never held at once.
  EXPECT_EQ(f.script.log, (std::vector<std::string>{"load /models/model-a", "free /models/model-a",
                                                     "load /models/model-b"}));
  const auto states = f.states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], (std::pair<std::string, Json>{"loading_started", "model-b"}));
  EXPECT_EQ(states[1], (std::pair<std::string, Json>{"loading_completed", "model-b"}));
}

TEST(OfflineEngine, FailedLoadReportsTheWrappedErrorAndLeavesNothingLoaded) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("model-a")));
  f.events->clear();
  f.script.fail_load = "no such file";
  auto r = run_offline_transcription(f.request("model-b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::ModelLoad);
  // Two layers: the outer prefix belongs to the error kind, the inner one names the engine type,
  // and the loader's own text comes last.
  EXPECT_EQ(r.error().message(), "モデルのロードに失敗しました: Whisperモデルのロードに失敗: no such file");
  const auto payloads = f.events->payloads("model-state-changed");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[1]["eventType"], "loading_failed");
  EXPECT_EQ(payloads[1]["error"], r.error().message());
  // model-a was given up before model-b was tried, so a failed swap does not fall back to the old
  // model.
  EXPECT_FALSE(f.engine->status().is_loaded);
  EXPECT_FALSE(f.engine->status().is_loading);

  // The previous model's id is still current, but the empty slot forces a new load.
  f.script.fail_load.clear();
  ASSERT_TRUE(run_offline_transcription(f.request("model-a")));
  // model-a, the failed model-b, then model-a again.
  EXPECT_EQ(f.script.loads, 3);
}

TEST(OfflineEngine, LoadFailureTextsNameTheEngine) {
  struct Case {
    EngineType type;
    const char* text;
  };
  for (const auto& c : {Case{EngineType::Whisper, "Whisperモデルのロードに失敗: x"},
                        Case{EngineType::Parakeet, "Parakeetモデルのロードに失敗: x"},
                        Case{EngineType::SenseVoice, "SenseVoiceモデルのロードに失敗: x"}}) {
    Fixture f;
    f.script.fail_load = "x";
    auto req = f.request("m");
    // The fake loader ignores the type, so it affects nothing here but the wording of the error.
    req.engine_type = c.type;
    auto r = run_offline_transcription(std::move(req));
    ASSERT_FALSE(r);
    // first() is the text without the outer prefix that message() adds.
    EXPECT_EQ(r.error().first(), c.text);
  }
}

TEST(OfflineEngine, NoSamplesAnswerEmptyWithoutLoading) {
  Fixture f;
  auto r = run_offline_transcription(f.request("whisper-tiny", {}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  // Empty input is answered before the engine is touched, so it costs no load and emits no event.
  EXPECT_EQ(f.script.loads, 0);
  EXPECT_TRUE(f.events->events().empty());
}

TEST(OfflineEngine, EngineErrorIsATranscriptionFailureAndKeepsTheModel) {
  Fixture f;
  f.script.engine_error = "decoder failed";
  auto r = run_offline_transcription(f.request("m"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Transcription);
  EXPECT_EQ(r.error().message(), "文字起こしエラー: 文字起こし失敗: decoder failed");
  // An error the engine returns leaves the model in place, unlike an exception, which discards it
  // in the next test.
  EXPECT_TRUE(f.engine->status().is_loaded);
}

TEST(OfflineEngine, EscapedFailureDiscardsTheModelAndTheNextRequestLoadsAgain) {
  Fixture f;
  f.script.throw_text = "kaboom";
  auto r = run_offline_transcription(f.request("m"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Transcription);
  // The exception is caught and turned into an ordinary error that carries its what() text.
  EXPECT_EQ(r.error().message(), "文字起こしエラー: エンジンパニック: kaboom");
  EXPECT_FALSE(f.engine->status().is_loaded);
  f.script.throw_text.clear();
  f.events->clear();
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  EXPECT_EQ(f.script.loads, 2);
  EXPECT_EQ(f.states().front().first, "loading_started");
}

TEST(OfflineEngine, StatusReportsTheModelWhileATranscriptionHoldsIt) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  std::latch release(1);
  f.script.hold_transcribe = &release;
  std::thread t([&] { (void)run_offline_transcription(f.request("m")); });
  ASSERT_TRUE(test::eventually([&] { return f.script.transcribing.load(); }, std::chrono::seconds(5)));
  // Status has to answer without waiting for the transcription: this same thread opens the latch
  // afterwards, so a blocking call would hang the test.
  EXPECT_EQ(json_text(to_json(f.engine->status())), R"({"loadedModelId":"m","isLoaded":true,"isLoading":false})");
  release.count_down();
  t.join();
  EXPECT_EQ(json_text(to_json(f.engine->status())), R"({"loadedModelId":"m","isLoaded":true,"isLoading":false})");

  // A model discarded by an escaped failure is not reported any more.
  f.script.hold_transcribe = nullptr;
  f.script.throw_text = "kaboom";
  ASSERT_FALSE(run_offline_transcription(f.request("m")));
  EXPECT_EQ(json_text(to_json(f.engine->status())), R"({"loadedModelId":null,"isLoaded":false,"isLoading":false})");
}

TEST(OfflineEngine, PreloadLoadsOnceAndTheTranscriptionReusesIt) {
  Fixture f;
  ASSERT_TRUE(f.engine->preload("whisper-tiny", "/models/whisper-tiny", EngineType::Whisper));
  EXPECT_EQ(f.script.loads, 1);
  EXPECT_EQ(json_text(to_json(f.engine->status())),
            R"({"loadedModelId":"whisper-tiny","isLoaded":true,"isLoading":false})");
  // Finds the model already loaded and warmed up, so it adds no load and no event.
  ASSERT_TRUE(f.engine->preload("whisper-tiny", "/models/whisper-tiny", EngineType::Whisper));
  auto r = run_offline_transcription(f.request("whisper-tiny"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "  /models/whisper-tiny heard 1600 ");
  EXPECT_EQ(f.script.loads, 1);
  EXPECT_EQ(f.states(), (std::vector<std::pair<std::string, Json>>{{"loading_started", "whisper-tiny"},
                                                                    {"loading_completed", "whisper-tiny"}}));

  // Another model replaces the loaded one, as a transcription's load does.
  ASSERT_TRUE(f.engine->preload("whisper-base", "/models/whisper-base", EngineType::Whisper));
  // Each preload that loads also warms up, and the replaced model is freed before the next load
  // starts.
  EXPECT_EQ(f.script.log, (std::vector<std::string>{"load /models/whisper-tiny", "warm up /models/whisper-tiny",
                                                     "free /models/whisper-tiny", "load /models/whisper-base",
                                                     "warm up /models/whisper-base"}));
}

TEST(OfflineEngine, TranscriptionDuringAPreloadWaitsForItInsteadOfLoadingAgain) {
  Fixture f;
  std::latch release(1);
  f.script.hold_load = &release;
  std::thread preload([&] { EXPECT_TRUE(f.engine->preload("m", "/models/m", EngineType::Whisper)); });
  ASSERT_TRUE(test::eventually([&] { return f.script.loads == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(f.engine->status().is_loading);
  // Written by the request thread and read only after join, so it needs no lock.
  AppResult<std::string> result = std::string();
  std::thread request([&] { result = run_offline_transcription(f.request("m")); });
  // One load waiter proves the request is queued behind the preload, not starting a load of its
  // own.
  ASSERT_TRUE(test::eventually([&] { return f.engine->load_waiters() == 1; }, std::chrono::seconds(5)));
  release.count_down();
  preload.join();
  request.join();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(f.script.loads, 1);
}

// The first run of a model sets up what every later run reuses: a recording's preload does it while
// the user speaks, once per loaded model, and not for a model that has already transcribed.
TEST(OfflineEngine, PreloadWarmsAModelUpUntilItHasRun) {
  Fixture f;
  ASSERT_TRUE(f.engine->preload("whisper-tiny", "/models/whisper-tiny", EngineType::Whisper));
  EXPECT_EQ(f.script.log, (std::vector<std::string>{"load /models/whisper-tiny", "warm up /models/whisper-tiny"}));
  ASSERT_TRUE(f.engine->preload("whisper-tiny", "/models/whisper-tiny", EngineType::Whisper));
  ASSERT_TRUE(run_offline_transcription(f.request("whisper-tiny")));
  ASSERT_TRUE(f.engine->preload("whisper-tiny", "/models/whisper-tiny", EngineType::Whisper));
  // Still the first load and warm-up: neither repeated preload added an entry, and transcribing
  // logs nothing.
  EXPECT_EQ(f.script.log.size(), 2u);

  // A model loaded by a transcription has run already.
  ASSERT_TRUE(run_offline_transcription(f.request("whisper-base")));
  ASSERT_TRUE(f.engine->preload("whisper-base", "/models/whisper-base", EngineType::Whisper));
  // One loaded again after an unload is warmed up again.
  ASSERT_TRUE(f.engine->preload("whisper-tiny", "/models/whisper-tiny", EngineType::Whisper));
  // Three loads, two frees and two warm-ups: whisper-base gets no warm-up because the request that
  // loaded it also ran it.
  EXPECT_EQ(f.script.log,
            (std::vector<std::string>{"load /models/whisper-tiny", "warm up /models/whisper-tiny",
                                      "free /models/whisper-tiny", "load /models/whisper-base",
                                      "free /models/whisper-base", "load /models/whisper-tiny",
                                      "warm up /models/whisper-tiny"}));
  EXPECT_EQ(f.script.loads, 3);
}

// A recording shorter than the warm-up: the warm-up is asked to give way, the transcription waits
// for the model instead of loading another copy, and the model counts as loaded meanwhile.
TEST(OfflineEngine, TranscriptionDuringAWarmUpCutsItShortAndUsesTheSameModel) {
  Fixture f;
  std::latch release(1);
  f.script.hold_warm_up = &release;
  std::thread preload([&] { EXPECT_TRUE(f.engine->preload("m", "/models/m", EngineType::Whisper)); });
  ASSERT_TRUE(test::eventually(
      [&] {
        std::lock_guard lock(f.script.mutex);
        // The second entry is the warm-up note, written after give_way was stored and under the
        // same mutex, so the callback can be read from here on.
        return f.script.log.size() == 2;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(json_text(to_json(f.engine->status())), R"({"loadedModelId":"m","isLoaded":true,"isLoading":false})");
  // Nobody wants the model yet, so the warm-up may go on.
  EXPECT_FALSE(f.script.give_way());
  AppResult<std::string> result = std::string();
  std::thread request([&] { result = run_offline_transcription(f.request("m")); });
  // The arriving request alone flips the answer; the warm-up is still held by the latch at this
  // point.
  EXPECT_TRUE(test::eventually([&] { return f.script.give_way(); }, std::chrono::seconds(5)));
  release.count_down();
  preload.join();
  request.join();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, "  /models/m heard 1600 ");
  EXPECT_EQ(f.script.loads, 1);
}

TEST(OfflineEngine, FailedPreloadIsReportedAndTheTranscriptionLoadsAgain) {
  Fixture f;
  f.script.fail_load = "no such file";
  auto pre = f.engine->preload("m", "/models/m", EngineType::Parakeet);
  ASSERT_FALSE(pre);
  EXPECT_EQ(pre.error().message(), "モデルのロードに失敗しました: Parakeetモデルのロードに失敗: no such file");
  EXPECT_EQ(f.states(), (std::vector<std::pair<std::string, Json>>{{"loading_started", "m"}, {"loading_failed", "m"}}));
  EXPECT_FALSE(f.engine->status().is_loaded);
  EXPECT_FALSE(f.engine->status().is_loading);
  f.script.fail_load.clear();
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  // The failed preload counts as one load and leaves nothing to reuse, so the request makes the
  // second.
  EXPECT_EQ(f.script.loads, 2);
}

TEST(OfflineEngine, PreloadedModelFollowsTheIdleUnloadRule) {
  Fixture f;
  ASSERT_TRUE(f.engine->start_watcher());
  // Long idle before the recording: the preload is a use, so the next wake keeps the model.
  for (int i = 0; i < 40; ++i) f.watcher_step();
  ASSERT_TRUE(f.engine->preload("m", "/models/m", EngineType::Whisper));
  // Without the reset by the preload, the 400 s that passed before it would already exceed the
  // limit.
  for (int i = 0; i < 30; ++i) f.watcher_step();  // idle is now exactly 300,000 ms
  EXPECT_TRUE(f.engine->status().is_loaded);
  // Idle reaches 310,000 ms and the model goes, since the limit must be exceeded and not just met.
  f.watcher_step();
  EXPECT_FALSE(f.engine->status().is_loaded);
  EXPECT_EQ(f.states().back().first, "unloaded");
  f.engine->stop_watcher();
}

TEST(OfflineEngine, RequestsWaitingOnAHeldEngineGiveUpAfterTenMinutes) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  std::latch release(1);
  f.script.hold_transcribe = &release;
  std::thread holder([&] { (void)run_offline_transcription(f.request("m")); });
  for (int i = 0; i < 2000 && !f.script.transcribing; ++i) std::this_thread::sleep_for(1ms);
  // One waits for the same model, one for another model (it must free the held one first).
  std::vector<std::thread> waiters;
  // Preset to success, so an entry its thread never wrote fails the check below. Each thread
  // writes its own element, so no lock is needed.
  std::vector<AppResult<std::string>> results(2, std::string());
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&, i] { results[i] = run_offline_transcription(f.request(i == 0 ? "m" : "other")); });
  // Both requests must be waiting on the clock before it moves, so that their ten minutes cover
  // the whole advance.
  for (int i = 0; i < 5000 && f.clock->waiters() < 2; ++i) std::this_thread::sleep_for(1ms);
  f.clock->advance(std::chrono::minutes(9));
  ASSERT_TRUE(test::settled(*f.clock, 2));
  EXPECT_EQ(f.clock->waiters(), 2);  // still waiting
  // 9 + 1 minutes reaches the limit exactly, and that is enough to end the wait.
  f.clock->advance(std::chrono::minutes(1));
  for (auto& t : waiters) t.join();
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "文字起こしエラー: オフラインエンジンの待機がタイムアウトしました");
  }
  // Opened only after both waiters have ended, so they can only have ended by timing out.
  release.count_down();
  holder.join();
  // The engine is usable afterwards: the next request for another model loads it.
  f.script.hold_transcribe = nullptr;
  EXPECT_TRUE(run_offline_transcription(f.request("other")));
}

// Deleting a model's files waits for whatever holds the engine (a load, a transcription of that
// model), but not for ever: a holder that never lets go makes the deletion give up without removing.
TEST(OfflineEngine, ReleaseGivesUpAfterTenMinutesWhenTheEngineStaysHeld) {
  enum class Holder { Load, Transcription };
  for (const Holder holder : {Holder::Load, Holder::Transcription}) {
    SCOPED_TRACE(holder == Holder::Load ? "a load" : "a transcription");
    Fixture f;
    std::latch release(1);
    if (holder == Holder::Load) {
      f.script.hold_load = &release;
    } else {
      // Loads the model first, so that the held request below gets past loading and blocks inside
      // transcribe.
      ASSERT_TRUE(run_offline_transcription(f.request("m")));
      f.script.hold_transcribe = &release;
    }
    std::thread held([&] { (void)run_offline_transcription(f.request("m")); });
    ASSERT_TRUE(test::eventually([&] {
      return holder == Holder::Load ? f.script.loads == 1 : f.script.transcribing.load();
    }, std::chrono::seconds(5)));

    std::atomic<bool> removed{false}, returned{false};
    AppResult<void> result;
    std::thread deletion([&] {
      // The callback stands for removing the files. It runs only once the engine has been
      // obtained, so after a timeout removed stays false.
      result = f.engine->release_model("m", [&] { removed = true; });
      returned = true;
    });
    // Outcomes are kept in variables and asserted after the joins: an early return here would
    // destroy threads that are still running.
    const bool waiting_on_clock = test::settled(*f.clock, 1);
    f.clock->advance(std::chrono::minutes(9));
    const bool still_waiting = waiting_on_clock && test::settled(*f.clock, 1) && !returned;
    f.clock->advance(std::chrono::minutes(1));
    const bool gave_up = test::eventually([&] { return returned.load(); }, std::chrono::seconds(5));
    // Whatever happened, the holder is let go so the threads end.
    release.count_down();
    held.join();
    deletion.join();
    EXPECT_TRUE(waiting_on_clock);
    EXPECT_TRUE(still_waiting);
    ASSERT_TRUE(gave_up) << "the deletion waited past its limit";
    EXPECT_FALSE(removed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "文字起こしエラー: オフラインエンジンの待機がタイムアウトしました");

    // The engine is as it was: the model is still known as loaded, and a deletion now runs.
    f.script.hold_load = nullptr;
    f.script.hold_transcribe = nullptr;
    // Holds for both cases: in the load case the held request completed its load once the latch
    // opened.
    EXPECT_EQ(f.engine->status().loaded_model_id, std::optional<std::string>("m"));
    EXPECT_TRUE(run_offline_transcription(f.request("m")));
    // With the engine free, the callback runs and the model is dropped from the engine as well.
    EXPECT_TRUE(f.engine->release_model("m", [&] { removed = true; }));
    EXPECT_TRUE(removed);
    EXPECT_FALSE(f.engine->status().is_loaded);
  }
}

TEST(OfflineEngine, WatcherUnloadsOnlyAfterMoreThanThreeHundredSecondsIdle) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  // No virtual time has passed since the transcription, so the idle time starts at zero and each
  // step adds 10 s.
  ASSERT_TRUE(f.engine->start_watcher());
  f.events->clear();
  for (int i = 0; i < 30; ++i) f.watcher_step();  // idle is now exactly 300,000 ms
  EXPECT_TRUE(f.engine->status().is_loaded);
  EXPECT_TRUE(f.events->events().empty());
  // The 31st wake sees 310,000 ms, the first value above the limit.
  f.watcher_step();
  EXPECT_FALSE(f.engine->status().is_loaded);
  const auto payloads = f.events->payloads("model-state-changed");
  ASSERT_EQ(payloads.size(), 1u);
  // Unlike the loading events, an unload does not name the model.
  EXPECT_EQ(json_text(payloads[0]), R"({"eventType":"unloaded","modelId":null,"error":null})");
  f.watcher_step();  // nothing left to unload: no second event
  EXPECT_EQ(f.events->payloads("model-state-changed").size(), 1u);
  f.engine->stop_watcher();
}

TEST(OfflineEngine, UseResetsTheIdleTime) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  ASSERT_TRUE(f.engine->start_watcher());
  for (int i = 0; i < 20; ++i) f.watcher_step();
  ASSERT_TRUE(run_offline_transcription(f.request("m")));  // at 200 s
  for (int i = 0; i < 20; ++i) f.watcher_step();            // 400 s, 200 s after the last use
  // Counted from the first use, 400 s would have passed the 300 s limit; counted from the second
  // it is only 200 s.
  EXPECT_TRUE(f.engine->status().is_loaded);
  f.engine->stop_watcher();
}

TEST(OfflineEngine, ClockBeforeTheEpochSkipsTheUnloadCheck) {
  Fixture f;
  ASSERT_TRUE(run_offline_transcription(f.request("m")));
  ASSERT_TRUE(f.engine->start_watcher());
  // The 40 steps add 400 s, which brings the clock to -600, so every wake still falls before the
  // epoch.
  f.clock->set_unix_seconds(-1000);
  for (int i = 0; i < 40; ++i) f.watcher_step();
  EXPECT_TRUE(f.engine->status().is_loaded);
  f.engine->stop_watcher();
}

TEST(OfflineEngine, UnixMillisCountsWholeSecondsAndMilliseconds) {
  VirtualClock clock(1'700'000'000);
  clock.advance(Clock::Duration(1'234));
  // 1,700,000,000 s plus 1,234 ms: the fraction of a second is kept, not rounded away.
  EXPECT_EQ(unix_millis(clock), 1'700'000'001'234u);
  clock.set_unix_seconds(-5);
  // A time before the epoch gives 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(unix_millis(clock), 0u);
}

}  // namespace
}  // namespace orevani
