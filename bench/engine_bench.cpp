// Offline engine against whisper.cpp's own command-line program on the same model and recording.
//
//   engine_bench [--cli PATH] [--runs N]
//
// Writes a model of the real "tiny" dimensions with the model tool (decoder wired to a 40-character
// sentence, so both sides decode the same tokens) and a 10-second WAV, then times:
//   - ours: run_offline_transcription with the model already loaded (load excluded), 4 threads;
//   - whisper-cli with the same decoding parameters; its own timings give the transcription time
//     (total minus load).
// Reports the medians and their ratio, and checks that a second dictation does not reload.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/events.h"
#include "speech/speech.h"
#include "testing/recording_event_sink.h"
#include "testing/test_audio.h"

using namespace orevani;

namespace {

std::vector<float> recording(double seconds) { return test::warbling_tone(seconds, 11, 180, 0.7); }

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(data + 36);
  out.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  out.write("data", 4);
  u32(data);
  for (float f : samples) {
    const auto v = static_cast<std::int16_t>(std::clamp(f, -1.0f, 1.0f) * 32767.0f);
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds of whisper-cli's transcription: its total time minus its load time.
double run_cli(const std::string& cli, const std::filesystem::path& model, const std::filesystem::path& wav,
               std::string* text) {
  const std::string cmd = cli + " -m '" + model.string() + "' -f '" + wav.string() +
                          "' -t 4 -bs 3 -l ja -nth 0.2 -sns -nt 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  std::smatch m;
  double load = -1, total = -1;
  if (std::regex_search(out, m, std::regex(R"(load time =\s*([0-9.]+) ms)"))) load = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(total time =\s*([0-9.]+) ms)"))) total = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(\n\s*([^\n\[]*こんにちは[^\n]*)\n)"))) *text = m[1];
  if (load < 0 || total < 0) {
    std::cerr << out;
    return -1;
  }
  return total - load;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli = std::string(OREVANI_BENCH_BINARY_DIR) + "/whisper-cli-tree/bin/whisper-cli";
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--cli") cli = argv[i + 1];
    if (std::string(argv[i]) == "--runs") runs = std::stoi(argv[i + 1]);
  }
  const auto dir = std::filesystem::temp_directory_path() / "orevani-engine-bench";
  std::filesystem::create_directories(dir);
  const auto model = dir / "ggml-tiny.bin";
  const auto wav = dir / "recording-10s.wav";
  const std::string sentence = "こんにちは、今日は良い天気ですね。明日の会議は十時からです。";
  const std::string tool = std::string(OREVANI_BENCH_BINARY_DIR) + "/tools/make_ggml_model";
  if (std::system((tool + " --preset tiny --out '" + model.string() + "' --sentence '" + sentence + "'").c_str()) != 0) {
    std::cerr << "model tool failed\n";
    return 1;
  }
  const auto samples = recording(10.0);
  write_wav(wav, samples);

  auto events = std::make_shared<RecordingEventSink>();
  auto engine = std::make_shared<OfflineTranscriptionEngine>(events, real_clock(), dir);
  auto request = [&] {
    return TranscriptionRequest{samples, "whisper-tiny", model.string(), "ja", std::nullopt, engine,
                                EngineType::Whisper};
  };
  const auto load_start = std::chrono::steady_clock::now();
  auto warm = run_offline_transcription(request());  // loads the model
  const double first_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
  if (!warm) {
    std::cerr << warm.error().message() << "\n";
    return 1;
  }

  std::vector<double> ours, theirs;
  std::string cli_text;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_offline_transcription(request());
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r || *r != sentence) {
      std::cerr << "unexpected transcript: " << (r ? *r : r.error().message()) << "\n";
      return 1;
    }
    const double c = run_cli(cli, model, wav, &cli_text);
    if (c < 0) {
      std::cerr << "whisper-cli failed (" << cli << ")\n";
      return 1;
    }
    theirs.push_back(c);
  }
  const auto loads = events->payloads("model-state-changed").size();

  const double o = median(ours), t = median(theirs);
  std::printf("recording 10 s, tiny dimensions, 4 threads, beam 3, %d runs each\n", runs);
  std::printf("first dictation (load + transcription): %.1f ms\n", first_ms);
  std::printf("ours (model loaded):   median %.1f ms\n", o);
  std::printf("whisper-cli (no load): median %.1f ms\n", t);
  std::printf("ratio ours / whisper-cli: %.3f (budget 1.05)\n", o / t);
  std::printf("model-state-changed events over %d dictations: %zu (one load)\n", runs + 1, loads);
  std::printf("whisper-cli text: %s\n", cli_text.c_str());
  return o / t <= 1.05 && loads == 2 ? 0 : 2;
}
