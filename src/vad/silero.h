#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vad/detector.h"

namespace orevani::vad {

inline constexpr std::size_t kFrameSamples = 480;  // 30 ms at 16 kHz
inline constexpr float kSpeechThreshold = 0.3f;
inline constexpr float kSilenceThreshold = 0.15f;

// The Silero voice-activity model (v4: inputs input, sr, h, c) with a hysteresis on its
// speech probability.
class SileroDetector final : public VoiceActivityDetector {
 public:
  ~SileroDetector() override;
  SileroDetector(const SileroDetector&) = delete;
  SileroDetector& operator=(const SileroDetector&) = delete;

  TextResult<bool> compute(std::span<const float> frame) override;
  void reset() override;

  // The speech probability of the last frame computed (for tests and tools).
  float last_probability() const { return last_probability_; }

 private:
  friend TextResult<std::unique_ptr<SileroDetector>> load_silero_vad(const std::string& path);
  struct Session;
  explicit SileroDetector(std::unique_ptr<Session> s);
  TextResult<float> infer(std::span<const float> frame);

  std::unique_ptr<Session> session_;
  std::array<float, 128> h_{};
  std::array<float, 128> c_{};
  std::array<float, kFrameSamples> input_{};
  std::int64_t sample_rate_ = 16000;
  Hysteresis hysteresis_{kSpeechThreshold, kSilenceThreshold};
  float last_probability_ = 0.0f;
};

// Opens the model with one intra-op and one inter-op thread.
TextResult<std::unique_ptr<SileroDetector>> load_silero_vad(const std::string& path);

}  // namespace orevani::vad
