#pragma once

#include "testing/auto_advance.h"
#include "testing/log_capture.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/coordinator.h"
#include "coordinator/processing.h"
#include "core/logging.h"
#include "services/settings_service.h"
#include "testing/test_app.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_foreground_window.h"
#include "testing/fake_keyboard.h"
#include "testing/fake_notifier.h"

namespace orevani::test {

class FakeCapture final : public coordinator::CaptureControl {
 public:
  enum class StopMode { Samples, Refuse, Hang, Closed };

  class Silence final : public coordinator::SilenceSource {
   public:
    explicit Silence(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) {}
    bool take() override {
      int v = n_->load();
      while (v > 0)
        if (n_->compare_exchange_weak(v, v - 1)) return true;
      return false;
    }

   private:
    std::shared_ptr<std::atomic<int>> n_;
  };

  std::unique_ptr<coordinator::SilenceSource> start(std::uint32_t threshold, bool auto_stop) override {
    std::lock_guard lock(mutex_);
    ++starts;
    last_threshold = threshold;
    last_auto_stop = auto_stop;
    if (throw_on_start.exchange(false)) throw std::runtime_error("device exploded");
    if (start_closed) return nullptr;
    silence_ = std::make_shared<std::atomic<int>>(0);
    return std::make_unique<Silence>(silence_);
  }
  std::expected<std::vector<float>, coordinator::CaptureStopFailure> stop(Clock& clock,
                                                                          Clock::TimePoint deadline) override {
    using K = coordinator::CaptureStopFailure::Kind;
    ++stops;
    switch (stop_mode) {
      case StopMode::Samples: return std::vector<float>(sample_count, 0.1f);
      case StopMode::Refuse: return std::unexpected(coordinator::CaptureStopFailure{K::Refused, "録音中ではありません"});
      case StopMode::Closed: return std::unexpected(coordinator::CaptureStopFailure{K::QueueClosed, {}});
      case StopMode::Hang: {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock lock(m);
        clock.wait_until(lock, cv, deadline, [] { return false; });
        return std::unexpected(coordinator::CaptureStopFailure{K::TimedOut, {}});
      }
    }
    return {};
  }
  void report_silence() { ++*silence_; }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::uint32_t last_threshold = 0;
  bool last_auto_stop = false;
  bool start_closed = false;
  std::atomic<bool> throw_on_start{false};  // once
  StopMode stop_mode = StopMode::Samples;
  std::size_t sample_count = 16000;

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<int>> silence_;
};

class FakePipeline final : public coordinator::PipelineRunner {
 public:
  std::expected<coordinator::PipelineResult, coordinator::PipelineFailure> run(
      std::vector<float> samples, std::optional<DetectedContext> context, std::uint64_t duration_ms) override {
    std::lock_guard lock(mutex);
    ++runs;
    last_samples = samples.size();
    last_context = std::move(context);
    last_duration_ms = duration_ms;
    if (throws) throw std::runtime_error("engine exploded");
    if (failure) return std::unexpected(*failure);
    auto r = result;
    r.duration_ms = duration_ms;
    return r;
  }

  // Read while the coordinator may be running it: under the lock.
  int run_count() {
    std::lock_guard lock(mutex);
    return runs;
  }

  std::mutex mutex;
  int runs = 0;
  std::size_t last_samples = 0;
  std::optional<DetectedContext> last_context;
  std::uint64_t last_duration_ms = 0;
  coordinator::PipelineResult result{"こんにちは", std::nullopt, "こんにちは。", "ja", std::nullopt, "offline",
                                     "whisper-tiny", 0};
  std::optional<coordinator::PipelineFailure> failure;
  bool throws = false;
};

class FakeSounds final : public coordinator::SoundCues {
 public:
  void play(coordinator::SoundCue cue) override {
    std::lock_guard lock(mutex);
    played.push_back(cue);
  }
  std::vector<coordinator::SoundCue> cues() {
    std::lock_guard lock(mutex);
    return played;
  }
  std::mutex mutex;
  std::vector<coordinator::SoundCue> played;
};

// A coordinator on fakes, a migrated database and a virtual clock.
class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<VirtualClock>();
    runtime = std::make_shared<Runtime>();
    capture = std::make_shared<FakeCapture>();
    pipeline = std::make_shared<FakePipeline>();
    sounds = std::make_shared<FakeSounds>();
    foreground = std::make_shared<platform::FakeForegroundWindow>();
    notifier = std::make_shared<platform::FakeNotifier>();
    clipboard = std::make_shared<platform::FakeClipboard>();
    keyboard = std::make_shared<platform::FakeKeyboard>();
    keyboard->on_paste = [this] { pasted.push_back(clipboard->paste().value_or("")); };
    deps.clock = clock;
    deps.events = app.events;
    deps.database = app.ctx.database.get();
    deps.runtime = runtime;
    deps.capture = capture;
    deps.pipeline = pipeline;
    deps.sounds = sounds;
    deps.update_tray_icon = [this] { ++tray_updates; };
    deps.read_openai_api_key = [this]() -> TextResult<std::optional<std::string>> { return api_key; };
    deps.is_model_downloaded = [this](const std::string& id) { return id == downloaded_model; };
    deps.foreground = foreground;
    deps.notifier = notifier;
    deps.clipboard = clipboard;
    deps.keyboard = keyboard;
  }

  void TearDown() override {
    // A recording still running is stopped and processed when the handle goes.
    AutoAdvance advance(*clock);
    if (handle) {
      auto finished = handle->finished();
      handle.reset();
      EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    runtime->shutdown();
  }

  void set(std::string_view key, std::string_view json_value) {
    auto guard = app.lock();
    ASSERT_TRUE(settings::save_setting(guard.conn(), key, json_value));
  }

  void start() {
    auto h = start_coordinator(deps);
    ASSERT_TRUE(h) << h.error();
    handle = std::make_unique<CoordinatorHandle>(std::move(*h));
  }
  RecordingState state() const { return handle->read_state(); }
  void post(CoordinatorCommand c) { handle->send(c); }
  std::vector<std::string> state_events() const {
    std::vector<std::string> out;
    for (const auto& p : app.events->payloads("recording-state-changed")) out.push_back(p.get<std::string>());
    return out;
  }
  // Waits until the coordinator has seen the current virtual time and is back in its wait.
  void settle() { ASSERT_TRUE(settled(*clock)) << "the coordinator never went back to waiting"; }
  bool wait_idle_after_processing() {
    AutoAdvance advance(*clock);
    return eventually([&] { return !state_events().empty() && state_events().back() == "idle"; });
  }

  TestApp app;
  log::Capture logs;
  std::shared_ptr<VirtualClock> clock;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<FakeCapture> capture;
  std::shared_ptr<FakePipeline> pipeline;
  std::shared_ptr<FakeSounds> sounds;
  std::shared_ptr<platform::FakeForegroundWindow> foreground;
  std::shared_ptr<platform::FakeNotifier> notifier;
  std::shared_ptr<platform::FakeClipboard> clipboard;
  std::shared_ptr<platform::FakeKeyboard> keyboard;
  std::vector<std::string> pasted;
  std::atomic<int> tray_updates{0};
  TextResult<std::optional<std::string>> api_key = std::optional<std::string>("sk-test");
  std::string downloaded_model = "whisper-large-v3-turbo";
  CoordinatorDeps deps;
  std::unique_ptr<CoordinatorHandle> handle;
};

}  // namespace orevani::test
