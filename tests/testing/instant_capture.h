#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "coordinator/ports.h"

namespace orevani::test {

// A capture that hears no silence and hands over the whole recording at the stop.
class InstantCapture final : public coordinator::CaptureControl {
 public:
  explicit InstantCapture(std::vector<float> samples) : samples_(std::move(samples)) {}
  class NoSilence final : public coordinator::SilenceSource {
   public:
    bool take() override { return false; }
  };
  std::unique_ptr<coordinator::SilenceSource> start(std::uint32_t, bool) override {
    return std::make_unique<NoSilence>();
  }
  std::expected<std::vector<float>, coordinator::CaptureStopFailure> stop(Clock&, Clock::TimePoint) override {
    return samples_;
  }

 private:
  std::vector<float> samples_;
};

}  // namespace orevani::test
