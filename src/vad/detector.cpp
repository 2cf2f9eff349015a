#include "vad/detector.h"

#include <cmath>

namespace orevani::vad {

TextResult<bool> DebouncedDetector::compute(std::span<const float> frame) {
  auto verdict = inner_->compute(frame);
  if (!verdict) return verdict;
  const bool silent = *verdict;
  if (speaking_) {
    if (!silent) {
      hangover_left_ = hangover_;
      return false;
    }
    if (hangover_left_ > 0) {
      --hangover_left_;
      return false;
    }
    speaking_ = false;
    speech_count_ = 0;
    return true;
  }
  if (silent) {
    speech_count_ = 0;
    return true;
  }
  ++speech_count_;
  if (speech_count_ >= onset_) {
    speaking_ = true;
    hangover_left_ = hangover_;
    return false;
  }
  return true;
}

void DebouncedDetector::reset() {
  inner_->reset();
  speaking_ = false;
  hangover_left_ = 0;
  speech_count_ = 0;
}

bool Hysteresis::update(float p) {
  if (std::isnan(p)) return !triggered_;
  if (triggered_) {
    if (p < silence_) {
      triggered_ = false;
      return true;
    }
    return false;
  }
  if (p > speech_) {
    triggered_ = true;
    return false;
  }
  return true;
}

}  // namespace orevani::vad
