#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/app_error.h"

namespace orevani::vad {

// Silence or speech, one 30 ms frame at a time. Used by the capture thread alone.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  // True means silence; an error text when the frame could not be judged.
  virtual TextResult<bool> compute(std::span<const float> frame) = 0;
  // Forgets everything learned from earlier frames.
  virtual void reset() = 0;
};

// Ignores isolated speech verdicts and bridges short pauses: speaking starts after `onset`
// consecutive speech verdicts and ends on the first silence after `hangover` more.
class DebouncedDetector final : public VoiceActivityDetector {
 public:
  DebouncedDetector(std::unique_ptr<VoiceActivityDetector> inner, std::uint64_t onset_frames,
                    std::uint64_t hangover_frames)
      : inner_(std::move(inner)), onset_(onset_frames), hangover_(hangover_frames) {}

  TextResult<bool> compute(std::span<const float> frame) override;
  void reset() override;

  bool speaking() const { return speaking_; }

 private:
  std::unique_ptr<VoiceActivityDetector> inner_;
  std::uint64_t onset_;
  std::uint64_t hangover_;
  std::uint64_t speech_count_ = 0;
  std::uint64_t hangover_left_ = 0;
  bool speaking_ = false;
};

// Speech probability with hysteresis: speech begins above `speech_threshold` and ends below
// `silence_threshold` (both strict). A probability that is not a number changes nothing.
class Hysteresis {
 public:
  Hysteresis(float speech_threshold, float silence_threshold)
      : speech_(speech_threshold), silence_(silence_threshold) {}
  // True means silence.
  bool update(float probability);
  void reset() { triggered_ = false; }
  bool triggered() const { return triggered_; }

 private:
  float speech_;
  float silence_;
  bool triggered_ = false;
};

}  // namespace orevani::vad
