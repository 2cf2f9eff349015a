// Time from the stop command to the text in the target window, less the transcription itself.
// Run inside scripts/test-env (it needs an X display with a window manager):
//   scripts/test-env build/bench/stop_to_paste_bench [runs] [--online]
// The capture hands over two seconds of samples at once. Offline, the pipeline answers a fixed
// text (its own run time is measured and subtracted). With --online the real pipeline runs in
// online mode: WAV encoding, the key read, the multipart upload to a loopback mock of the
// transcription service that answers at once (the mock's own handler time is subtracted), the
// reply parsing. Everything else is real: the coordinator thread, the processing task, the SQLite
// history row, the X11 clipboard and XTest keys into a GTK entry.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_database.h"
#include "coordinator/coordinator.h"
#include "coordinator/pipeline_adapter.h"
#include "cloud/cloud.h"
#include "testing/in_memory_secret_store.h"
#include "services/api_keys.h"
#include "dictation/dictation.h"
#include "testing/instant_capture.h"
#include "testing/mock_http_server.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_keyboard.h"
#include "services/settings_service.h"
#include "testing/recording_event_sink.h"

extern char** environ;
using namespace orevani;
using Steady = std::chrono::steady_clock;

namespace {

class TimedPipeline final : public coordinator::PipelineRunner {
 public:
  std::expected<coordinator::PipelineResult, coordinator::PipelineFailure> run(std::vector<float>,
                                                                               std::optional<DetectedContext>,
                                                                               std::uint64_t duration_ms) override {
    const auto t0 = Steady::now();
    coordinator::PipelineResult r{text, std::nullopt, text, "ja", std::nullopt, "offline", "bench", duration_ms};
    engine_time = Steady::now() - t0;
    return r;
  }
  std::string text;
  Steady::duration engine_time{};
};

// The real pipeline, with the time the mock service spent in its handler as the "engine" time.
class OnlinePipeline final : public coordinator::PipelineRunner {
 public:
  OnlinePipeline(PipelineDeps deps, const Steady::duration* mock_time) : pipeline_(std::move(deps)), mock_time_(mock_time) {}
  std::expected<coordinator::PipelineResult, coordinator::PipelineFailure> run(std::vector<float> samples,
                                                                               std::optional<DetectedContext> context,
                                                                               std::uint64_t duration_ms) override {
    auto r = pipeline_.run(std::move(samples), std::move(context), duration_ms);
    if (!r) std::fprintf(stderr, "pipeline: %s\n", r.error().message.c_str());
    engine_time = *mock_time_;
    return r;
  }
  Pipeline pipeline_;
  const Steady::duration* mock_time_;
  Steady::duration engine_time{};
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  bool online = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--online") online = true;
    else runs = std::max(1, std::atoi(argv[i]));
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display: run it inside scripts/test-env\n");
    return 2;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("orevani-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto database = bench::open_bench_database(
      dir, {{"sound_effect", "false"}, {"transcription_mode", online ? "\"online\"" : "\"offline\""}});
  if (!database) return 1;

  // The transcription service: answers the text of the run at once, timing its own handler.
  std::string answer;
  Steady::duration mock_time{};
  test::MockHttpServer service;
  service.post_form("/v1/audio/transcriptions",
                    [&](const std::vector<test::MockHttpServer::FormPart>&, httplib::Response& res) {
                      const auto m0 = Steady::now();
                      res.set_content(Json{{"text", answer}}.dump(), "application/json");
                      mock_time = Steady::now() - m0;
                    });
  service.start();
  auto secrets = std::make_shared<platform::InMemorySecretStore>();
  (void)secrets->set_password(kKeyringService, kOpenAiKeyAccount, "sk-bench-key");

  const auto out = dir / "entry.txt";
  std::string title = "Orevani Bench";
  std::string path = out.string();
  std::string prog = OREVANI_PASTE_TARGET;
  char* args[] = {prog.data(), title.data(), path.data(), nullptr};
  pid_t target = -1;
  if (posix_spawn(&target, prog.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", prog.c_str());
    return 1;
  }
  auto fg = std::make_shared<platform::X11ForegroundWindow>();
  for (int i = 0; i < 500 && fg->window_title() != title; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto pipeline = std::make_shared<TimedPipeline>();
  PipelineDeps online_deps;
  online_deps.database = database.get();
  online_deps.steps = std::make_shared<PipelineSteps>(
      LanguageDeps{secrets, nullptr, database.get(), nullptr, {.openai = service.base_url()}});
  auto online_pipeline = std::make_shared<OnlinePipeline>(std::move(online_deps), &mock_time);
  auto events = std::make_shared<RecordingEventSink>();
  auto runtime = std::make_shared<Runtime>();
  CoordinatorDeps deps;
  deps.clock = real_clock();
  deps.events = events;
  deps.database = database.get();
  deps.runtime = runtime;
  deps.capture = std::make_shared<test::InstantCapture>(std::vector<float>(32000, 0.0f));
  if (online) deps.pipeline = online_pipeline;
  else deps.pipeline = pipeline;
  deps.read_openai_api_key = [secrets]() -> TextResult<std::optional<std::string>> {
    auto key = read_openai_api_key(secrets.get());
    return key ? std::optional<std::string>(*key) : std::nullopt;
  };
  deps.is_model_downloaded = [](const std::string&) { return true; };
  deps.foreground = fg;
  deps.clipboard = std::make_shared<platform::X11Clipboard>();
  deps.keyboard = std::make_shared<platform::X11Keyboard>();
  auto handle = start_coordinator(deps);
  if (!handle) return 1;

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    pipeline->text = answer = "ベンチマーク " + std::to_string(i);
    events->clear();
    handle->send(CoordinatorCommand::StartRecording);
    while (handle->read_state() != RecordingState::Recording) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Steady::now();
    handle->send(CoordinatorCommand::StopRecording);
    // The entry accumulates the pastes; the run is done when this text has arrived.
    std::string expected;
    for (int k = 0; k <= i; ++k) expected += "ベンチマーク " + std::to_string(k);
    const auto give_up = t0 + std::chrono::seconds(5);
    while (read_file(out) != expected && Steady::now() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t1 = Steady::now();
    if (read_file(out) != expected) {
      std::fprintf(stderr, "run %d: text did not arrive (entry: %s)\n", i, read_file(out).c_str());
      break;
    }
    const auto engine_time = online ? online_pipeline->engine_time : pipeline->engine_time;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0 - engine_time).count());
    while (handle->read_state() != RecordingState::Idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  kill(target, SIGTERM);
  waitpid(target, nullptr, 0);
  std::filesystem::remove_all(dir);
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("%s stop-to-paste (less transcription), %zu runs: median %.1f ms, min %.1f ms, max %.1f ms (budget 200 ms)\n",
              online ? "online" : "offline", ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
