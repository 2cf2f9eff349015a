#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "dictation/dictation.h"

// What the coordinator needs of its neighbours (capture thread, pipeline, sounds), kept narrow so
// each can be stood in for in tests and adapted to the real parts in one place (the *_adapter files
// beside this one).
namespace orevani::coordinator {

// The silence report of one recording.
class SilenceSource {
 public:
  virtual ~SilenceSource() = default;
  // Takes one message without waiting; true when there was one.
  virtual bool take() = 0;
};

struct CaptureStopFailure {
  enum class Kind {
    QueueClosed,  // the capture thread has ended
    TimedOut,     // no answer in time
    ReplyDropped, // the capture thread let the reply go without answering
    Refused,      // the capture thread answered with an error text (e.g. its stream never opened)
  };
  Kind kind;
  std::string text;  // the capture thread's error text for Refused
};

class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  // Tells the capture thread to start; the silence source of this recording, or nullptr when its
  // queue is closed.
  virtual std::unique_ptr<SilenceSource> start(std::uint32_t silence_threshold_sec, bool silence_auto_stop) = 0;
  // Tells it to stop and waits for the recording (16 kHz mono) until `deadline`.
  virtual std::expected<std::vector<float>, CaptureStopFailure> stop(Clock& clock, Clock::TimePoint deadline) = 0;
};

using PipelineResult = ::orevani::PipelineResult;
using PipelineFailure = ::orevani::PipelineFailure;

class PipelineRunner {
 public:
  virtual ~PipelineRunner() = default;
  // Blocking; called on the async runtime by the processing task.
  virtual std::expected<PipelineResult, PipelineFailure> run(std::vector<float> samples,
                                                             std::optional<DetectedContext> context,
                                                             std::uint64_t duration_ms) = 0;
  // A recording with this context has started: what the run will need may get ready while the
  // user speaks. Called on the coordinator thread, so it returns at once.
  virtual void recording_started(const std::optional<DetectedContext>& /*context*/) {}
};

enum class SoundCue { Start, Stop, Complete };

class SoundCues {
 public:
  virtual ~SoundCues() = default;
  // Resolves the cue's file and plays it on a thread of its own; never waits, only logs failures.
  virtual void play(SoundCue cue) = 0;
};

}  // namespace orevani::coordinator
