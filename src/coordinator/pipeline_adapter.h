#pragma once

#include "coordinator/ports.h"
#include "dictation/dictation.h"

namespace orevani {

// The processing task's view of run_pipeline.
class Pipeline final : public coordinator::PipelineRunner {
 public:
  explicit Pipeline(PipelineDeps deps) : deps_(std::move(deps)) {}
  std::expected<PipelineResult, PipelineFailure> run(std::vector<float> samples,
                                                     std::optional<DetectedContext> context,
                                                     std::uint64_t duration_ms) override {
    return run_pipeline_keeping_transcript(deps_, std::move(samples), std::move(context), duration_ms);
  }
  // Starts loading the offline model the run will use (on the blocking pool), so the load overlaps
  // the recording instead of following the stop.
  void recording_started(const std::optional<DetectedContext>& context) override;

 private:
  PipelineDeps deps_;
};

}  // namespace orevani
