// Stop → history row of the first offline dictation after start against the dictations after it.
//
//   first_dictation_bench [--runs N] [--dims min|tiny|both] [--record-ms MS]
//
// Writes two generated Whisper models with the model tool ("min": one layer of width 64; "tiny":
// the real tiny dimensions), both wired to one sentence. Every run is a fresh process (this program
// again, with --child), so whatever the first transcription of a process pays is paid again: the
// child prepares the process as the application's entry does, builds the real coordinator, offline
// pipeline, engine and history database, then dictates three times: start, a recording of
// --record-ms (default 2000) handed over at the stop, and the time from the stop command to the
// history row (the "transcription-complete" event, sent right after the row is written).
// Reports min/median/max of the first dictation and of the warm ones (second and third) per model,
// and the ratio of the median first to the median warm dictation (goal: at most 1.5).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "coordinator/coordinator.h"
#include "coordinator/pipeline_adapter.h"
#include "core/memory.h"
#include "speech/speech.h"
#include "dictation/dictation.h"
#include "services/settings_service.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_keyboard.h"
#include "testing/instant_capture.h"
#include "testing/test_audio.h"

extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

using namespace orevani;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kSentence = "こんにちは、今日は良い天気ですね。";

std::vector<float> recording(double seconds) { return test::warbling_tone(seconds, 5, 200, 0.6); }

// Notes when the history row of a dictation has been written.
class CompletionSink final : public EventSink {
 public:
  bool emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "transcription-complete") {
      done_at_ = Steady::now();
      text_ = payload.is_string() ? payload.get<std::string>() : std::string();
      cv_.notify_all();
    }
    if (event == "transcription-error") {
      failed_ = true;
      cv_.notify_all();
    }
    return true;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    done_at_.reset();
    failed_ = false;
  }
  // The time of the row, or nothing when the run failed or took longer than a minute.
  std::optional<Steady::time_point> wait(std::string* text) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::minutes(1), [&] { return done_at_.has_value() || failed_; });
    if (text) *text = text_;
    return done_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Steady::time_point> done_at_;
  std::string text_;
  bool failed_ = false;
};

// One fresh process: three dictations, printed as "first warm1 warm2" in milliseconds.
int child(const std::filesystem::path& model, int record_ms) {
  // As the application's entry prepares its process.
  if (blas_thread_shutdown_) blas_thread_shutdown_();
  mallopt(M_ARENA_MAX, 2);
  const auto dir = std::filesystem::temp_directory_path() / ("orevani-first-dictation-" + std::to_string(getpid()));
  const auto models_dir = dir / "models";
  std::filesystem::create_directories(models_dir);
  const ModelDefinition* def = find_model_definition("whisper-tiny");
  std::filesystem::copy_file(model, model_local_path(models_dir, *def));

  auto database = bench::open_bench_database(dir, {{"sound_effect", "false"},
                                                   {"transcription_mode", "\"offline\""},
                                                   {"offline_model", "\"whisper-tiny\""},
                                                   {"transcription_language", "\"ja\""}});
  if (!database) return 1;

  auto events = std::make_shared<CompletionSink>();
  auto runtime = std::make_shared<Runtime>();
  auto engine = std::make_shared<OfflineTranscriptionEngine>(events, real_clock(), models_dir);
  engine->start_watcher();
  PipelineDeps pdeps;
  pdeps.database = database.get();
  pdeps.engine = engine;
  pdeps.runtime = runtime;
  pdeps.models_dir = models_dir;
  const std::filesystem::path resources = std::filesystem::path(OREVANI_SOURCE_DIR) / "resources";
  pdeps.load_filter = [resources] {
    return load_hallucination_filter([resources](std::string_view rel) -> TextResult<std::filesystem::path> {
      return resources / rel;
    });
  };
  pdeps.steps = std::make_shared<PipelineSteps>();

  CoordinatorDeps deps;
  deps.clock = real_clock();
  deps.events = events;
  deps.database = database.get();
  deps.runtime = runtime;
  deps.capture = std::make_shared<test::InstantCapture>(recording(record_ms / 1000.0));
  deps.pipeline = std::make_shared<Pipeline>(pdeps);
  deps.is_model_downloaded = [models_dir](const std::string& id) { return is_model_downloaded(models_dir, id); };
  auto clipboard = std::make_shared<platform::FakeClipboard>();
  auto keyboard = std::make_shared<platform::FakeKeyboard>();
  keyboard->on_paste = [clipboard] { (void)clipboard->paste(); };
  deps.clipboard = clipboard;
  deps.keyboard = keyboard;
  auto handle = start_coordinator(deps);
  if (!handle) return 1;
  // The application gives back what its start-up freed before it waits in the tray.
  release_free_memory();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    events->reset();
    handle->send(CoordinatorCommand::StartRecording);
    while (handle->read_state() != RecordingState::Recording) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(record_ms));
    const auto t0 = Steady::now();
    handle->send(CoordinatorCommand::StopRecording);
    std::string text;
    const auto done = events->wait(&text);
    if (!done) {
      std::fprintf(stderr, "dictation %d: no history row\n", i + 1);
      return 1;
    }
    if (text != kSentence) {
      std::fprintf(stderr, "dictation %d: unexpected text: %s\n", i + 1, text.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*done - t0).count());
    while (handle->read_state() != RecordingState::Idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  handle->stop();
  engine->stop_watcher();
  runtime->shutdown();
  std::filesystem::remove_all(dir);
  std::printf("%.3f %.3f %.3f\n", ms[0], ms[1], ms[2]);
  return 0;
}

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int record_ms = 2000;
  std::string dims = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--child" && i + 2 < argc) return child(argv[i + 1], std::atoi(argv[i + 2]));
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dims" && i + 1 < argc) dims = argv[++i];
    else if (a == "--record-ms" && i + 1 < argc) record_ms = std::max(600, std::atoi(argv[++i]));
  }

  const auto dir = std::filesystem::temp_directory_path() / ("orevani-first-dictation-models-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string tool = std::string(OREVANI_BENCH_BINARY_DIR) + "/tools/make_ggml_model";
  int worst = 0;
  std::printf("first dictation after start vs warm ones: stop -> history row, recording %d ms, %d fresh processes\n",
              record_ms, runs);
  for (const std::string preset : {"minimal", "tiny"}) {
    const std::string label = preset == "minimal" ? "min" : "tiny";
    if (dims != "both" && dims != label) continue;
    const auto model = dir / ("ggml-" + label + ".bin");
    const std::string make = tool + " --preset " + preset + " --out '" + model.string() + "' --sentence '" + kSentence + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "model tool failed\n");
      return 1;
    }
    std::vector<double> first, warm;
    for (int r = 0; r < runs; ++r) {
      const std::string cmd = "'" + std::string(argv[0]) + "' --child '" + model.string() + "' " + std::to_string(record_ms);
      FILE* pipe = popen(cmd.c_str(), "r");
      double a = -1, b = -1, c = -1;
      const int got = pipe ? std::fscanf(pipe, "%lf %lf %lf", &a, &b, &c) : 0;
      const int rc = pipe ? pclose(pipe) : -1;
      if (got != 3 || rc != 0) {
        std::fprintf(stderr, "run %d (%s) failed\n", r + 1, label.c_str());
        return 1;
      }
      first.push_back(a);
      warm.push_back(b);
      warm.push_back(c);
    }
    const Stats f = stats(first), w = stats(warm);
    const double ratio = f.median / w.median;
    std::printf("%-4s first: min %7.1f  median %7.1f  max %7.1f ms\n", label.c_str(), f.min, f.median, f.max);
    std::printf("%-4s warm:  min %7.1f  median %7.1f  max %7.1f ms\n", label.c_str(), w.min, w.median, w.max);
    std::printf("%-4s first / warm (medians): %.2f (goal <= 1.5)\n", label.c_str(), ratio);
    if (ratio > 1.5) worst = 2;
  }
  std::filesystem::remove_all(dir);
  return worst;
}
