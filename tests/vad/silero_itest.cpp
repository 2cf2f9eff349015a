#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture_worker.h"
#include "core/logging.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "vad/silero.h"
#include "testing/fake_audio_input.h"
#include "testing/recording_event_sink.h"

namespace orevani::vad {
namespace {

using namespace std::chrono_literals;

const std::string kModel = std::string(OREVANI_SOURCE_DIR) + "/resources/models/silero_vad_v4.onnx";

void use_shipped_runtime() {
  setenv("ORT_DYLIB_PATH", OREVANI_SOURCE_DIR "/third_party/node_modules/sherpa-onnx-linux-x64/libonnxruntime.so", 0);
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

std::vector<float> read_f32(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

// Speech made with espeak-ng, trimmed to where the voice is, 16 kHz mono floats.
std::vector<float> speech(const test::TempDir& dir, const std::string& name, const std::string& text) {
  const auto wav = dir / (name + ".wav");
  const auto raw = dir / (name + ".f32");
  EXPECT_EQ(run("espeak-ng -s 150 -w '" + wav.string() + "' '" + text + "'"), 0);
  EXPECT_EQ(run("sox '" + wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() +
                "' silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse"),
            0);
  return read_f32(raw);
}

struct Composite {
  std::vector<float> samples;
  std::size_t speech_end;    // first sample of the 4-second gap
  std::size_t speech_again;  // first sample of the second phrase
};

Composite speech_gap_speech(const test::TempDir& dir) {
  Composite c;
  auto a = speech(dir, "a", "The quick brown fox jumps over the lazy dog near the river bank");
  auto b = speech(dir, "b", "Please send the report to the whole team before Friday");
  c.samples = a;
  c.speech_end = a.size();
  c.samples.resize(a.size() + 4 * 16000, 0.0f);
  c.speech_again = c.samples.size();
  c.samples.insert(c.samples.end(), b.begin(), b.end());
  c.samples.resize(c.samples.size() + 16000, 0.0f);
  return c;
}

TEST(SileroDetector, WrongFrameSizeAndMissingModel) {
  use_shipped_runtime();
  auto missing = load_silero_vad("/nowhere/silero.onnx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Silero VADモデルの読み込みに失敗: File at `/nowhere/silero.onnx` does not exist");
  EXPECT_EQ(load_silero_vad("\xff\xfe.onnx").error(), "VADモデルパスがUTF-8に変換できません");
  auto det = load_silero_vad(kModel);
  ASSERT_TRUE(det.has_value()) << det.error();
  const std::vector<float> short_frame(479, 0.0f);
  EXPECT_EQ((*det)->compute(short_frame).error(), "フレームサイズが不正です: expected 480, got 479");
}

TEST(SileroDetector, FindsSpeechAndSilenceStretches) {
  use_shipped_runtime();
  test::TempDir dir;
  const auto c = speech_gap_speech(dir);
  auto det = load_silero_vad(kModel);
  ASSERT_TRUE(det.has_value()) << det.error();
  // Transitions of the raw detector, in samples.
  std::vector<std::pair<std::size_t, bool>> changes;
  bool silent = true;
  for (std::size_t at = 0; at + kFrameSamples <= c.samples.size(); at += kFrameSamples) {
    auto v = (*det)->compute(std::span<const float>(c.samples.data() + at, kFrameSamples));
    ASSERT_TRUE(v.has_value()) << v.error();
    if (*v != silent) changes.emplace_back(at, *v), silent = *v;
  }
  // Speech from the start; the last silence that begins before the second phrase starts the gap.
  ASSERT_GE(changes.size(), 3u);
  EXPECT_LE(changes.front().first, 1600u);  // speech found within 100 ms of the start
  std::size_t gap_start = 0, gap_end = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].second && changes[i].first < c.speech_again && i + 1 < changes.size() &&
        changes[i + 1].first >= c.speech_again - 3200) {
      gap_start = changes[i].first;
      gap_end = changes[i + 1].first;
    }
  }
  const double ms = 1000.0 / 16000.0;
  EXPECT_NEAR(gap_start * ms, c.speech_end * ms, 100.0) << "silence begins";
  EXPECT_NEAR(gap_end * ms, c.speech_again * ms, 100.0) << "speech begins again";
  for (const auto& [at, s] : changes)
    if (at > c.speech_end + 3200 && at < c.speech_again - 3200) ADD_FAILURE() << "change inside the gap at " << at;
}

TEST(SileroDetector, CaptureReportsSilenceAfterTheConfiguredSeconds) {
  use_shipped_runtime();
  log::Capture logs;
  test::TempDir dir;
  const auto c = speech_gap_speech(dir);
  auto input = std::make_shared<platform::FakeAudioInput>();
  input->add_device({"mic", "Mic", platform::InputConfig{1, 16000, platform::SampleFormat::F32}});
  input->set_default("mic");
  audio::CaptureEnvironment env{input, std::make_shared<RecordingEventSink>(), std::make_shared<VirtualClock>(), {}};
  audio::CaptureWorker worker(env, kModel);
  auto [tx, rx] = audio::silence_channel();
  worker.execute(audio::CaptureCommand::Start{std::move(tx), 2, true});
  ASSERT_TRUE(worker.recording());
  ASSERT_TRUE(worker.detector_loaded());
  std::optional<std::size_t> reported_at;
  for (std::size_t at = 0; at + 480 <= c.samples.size(); at += 480) {
    ASSERT_TRUE(input->push(std::vector<float>(c.samples.begin() + at, c.samples.begin() + at + 480)));
    ASSERT_EQ(worker.pump(0ms), audio::CaptureWorker::Pump::Processed);
    if (!reported_at && rx.try_recv()) reported_at = at + 480;
  }
  ASSERT_TRUE(reported_at.has_value());
  EXPECT_TRUE(logs.contains("無音自動停止: 66フレーム (1.98秒) の無音を検出"));
  // 66 silent frames after the debouncer's 15-frame hangover, give or take the model's own lag.
  const double after_ms = (static_cast<double>(*reported_at) - c.speech_end) / 16.0;
  EXPECT_GE(after_ms, 1980.0 - 100.0);
  EXPECT_LE(after_ms, 1980.0 + 450.0 + 100.0);
  EXPECT_LT(*reported_at, c.speech_again);
}

}  // namespace
}  // namespace orevani::vad
