#pragma once

#include "audio/capture.h"
#include "coordinator/ports.h"

namespace orevani::coordinator {

// Drives the capture thread through its command queue.
class AudioCaptureControl final : public CaptureControl {
 public:
  explicit AudioCaptureControl(audio::AudioCaptureHandle handle) : handle_(std::move(handle)) {}
  std::unique_ptr<SilenceSource> start(std::uint32_t silence_threshold_sec, bool silence_auto_stop) override;
  std::expected<std::vector<float>, CaptureStopFailure> stop(Clock& clock, Clock::TimePoint deadline) override;

 private:
  audio::AudioCaptureHandle handle_;
};

}  // namespace orevani::coordinator
