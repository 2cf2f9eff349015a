// Time from the stop command to the text in the target window, less the transcription itself.
// Run inside scripts/test-env (it needs an X display with a window manager):
//   scripts/test-env build/bench/stop_to_paste_bench [runs]
// The capture hands over two seconds of samples at once and the pipeline answers a fixed text
// (its own run time is measured and subtracted); everything else is real: the coordinator thread,
// the processing task, the SQLite history row, the X11 clipboard and XTest keys into a GTK entry.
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

#include "coordinator/coordinator.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_keyboard.h"
#include "services/settings_service.h"
#include "support/recording_event_sink.h"

extern char** environ;
using namespace orevani;
using Steady = std::chrono::steady_clock;

namespace {

class InstantCapture final : public coordinator::CaptureControl {
 public:
  class NoSilence final : public coordinator::SilenceSource {
   public:
    bool take() override { return false; }
  };
  std::unique_ptr<coordinator::SilenceSource> start(std::uint32_t, bool) override {
    return std::make_unique<NoSilence>();
  }
  std::expected<std::vector<float>, coordinator::CaptureStopFailure> stop(Clock&, Clock::TimePoint) override {
    return std::vector<float>(32000, 0.0f);
  }
};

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

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display: run it inside scripts/test-env\n");
    return 2;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("orevani-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto conn = db::open_database(dir);
  if (!conn) {
    std::fprintf(stderr, "database: %s\n", conn.error().c_str());
    return 1;
  }
  db::Database database(std::move(*conn));
  {
    auto guard = database.lock();
    (void)settings::save_setting(guard.conn(), "sound_effect", "false");
    (void)settings::save_setting(guard.conn(), "transcription_mode", "\"offline\"");
  }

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
  auto events = std::make_shared<RecordingEventSink>();
  auto runtime = std::make_shared<Runtime>();
  CoordinatorDeps deps;
  deps.clock = real_clock();
  deps.events = events;
  deps.database = &database;
  deps.runtime = runtime;
  deps.capture = std::make_shared<InstantCapture>();
  deps.pipeline = pipeline;
  deps.is_model_downloaded = [](const std::string&) { return true; };
  deps.foreground = fg;
  deps.clipboard = std::make_shared<platform::X11Clipboard>();
  deps.keyboard = std::make_shared<platform::X11Keyboard>();
  auto handle = start_coordinator(deps);
  if (!handle) return 1;

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    pipeline->text = "ベンチマーク " + std::to_string(i);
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
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0 - pipeline->engine_time).count());
    while (handle->read_state() != RecordingState::Idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  kill(target, SIGTERM);
  waitpid(target, nullptr, 0);
  std::filesystem::remove_all(dir);
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("stop-to-paste (less transcription), %zu runs: median %.1f ms, min %.1f ms, max %.1f ms (budget 200 ms)\n",
              ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
