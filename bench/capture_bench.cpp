// CPU time of the capture side per second of 48 kHz stereo 16-bit input: the stream callback's
// conversion and mono mix, the level, resampling to 16 kHz and Silero detection on every 30 ms
// frame. Budget: under 2 % of one core.
//
//   capture_bench [seconds of audio, default 120]
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audio/capture_worker.h"
#include "testing/fake_audio_input.h"
#include "testing/recording_event_sink.h"
#include "testing/virtual_clock.h"

using namespace orevani;

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  setenv("ORT_DYLIB_PATH", OREVANI_SOURCE_DIR "/third_party/node_modules/sherpa-onnx-linux-x64/libonnxruntime.so", 0);
  const std::string model = OREVANI_SOURCE_DIR "/resources/models/silero_vad_v4.onnx";

  auto input = std::make_shared<platform::FakeAudioInput>();
  input->add_device({"mic", "Bench Mic", platform::InputConfig{2, 48000, platform::SampleFormat::I16}});
  input->set_default("mic");
  auto clock = std::make_shared<VirtualClock>();
  audio::CaptureEnvironment env{input, std::make_shared<RecordingEventSink>(), clock, {}};
  audio::CaptureWorker worker(env, model);
  auto [tx, rx] = audio::silence_channel();
  worker.execute(audio::CaptureCommand::Start{std::move(tx), 3600, true});
  if (!worker.recording() || !worker.detector_loaded()) {
    std::fprintf(stderr, "capture did not start with the detector loaded\n");
    return 1;
  }

  // 10 ms buffers as PulseAudio delivers them: a voiced tone with noise, alternating with pauses.
  constexpr std::size_t kFrames = 480;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 800.0f);
  std::vector<std::vector<std::int16_t>> buffers(200, std::vector<std::int16_t>(2 * kFrames));
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    const bool voiced = (b / 50) % 2 == 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(b * kFrames + i) / 48000.0;
      const float v = (voiced ? 6000.0f * static_cast<float>(std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 720 * t)) : 0.0f) +
                      noise(rng);
      buffers[b][2 * i] = buffers[b][2 * i + 1] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }

  const std::size_t total = static_cast<std::size_t>(seconds) * 100;
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (std::size_t n = 0; n < total; ++n) {
    input->push(buffers[n % buffers.size()]);
    worker.pump(std::chrono::milliseconds(0));
    clock->advance(std::chrono::milliseconds(10));
  }
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  auto [rtx, rrx] = audio::reply_channel();
  worker.execute(audio::CaptureCommand::Stop{std::move(rtx)});
  auto reply = rrx.try_recv();
  const std::size_t samples = reply && *reply ? (*reply)->size() : 0;

  std::printf("audio: %d s of 48 kHz stereo s16 -> %zu samples at 16 kHz\n", seconds, samples);
  std::printf("cpu: %.3f s (wall %.3f s) = %.2f ms per audio second = %.2f %% of one core (budget 2 %%)\n", cpu, wall,
              cpu * 1000.0 / seconds, cpu * 100.0 / seconds);
  return 0;
}
