#pragma once

#include <stop_token>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/resampler.h"
#include "audio/stream.h"

namespace orevani::audio {

inline constexpr std::size_t kVadFrame = 480;  // 30 ms at 16 kHz
inline constexpr std::uint32_t kFramesPerSecond = 33;
inline constexpr Clock::Duration kLevelInterval{50};

// Frames of silence that stand for `seconds` (33 a second), saturating rather than wrapping.
std::uint32_t silence_threshold_frames(std::uint32_t seconds);

// Level of one chunk: RMS, at most 1.0; not-a-number counts as 1.0, an empty chunk is 0.0.
float chunk_level(std::span<const float> chunk);

// Everything the capture thread owns, with the thread's loop around it. Tests drive the steps
// one by one.
class CaptureWorker {
 public:
  CaptureWorker(CaptureEnvironment env, std::string vad_model_path);
  ~CaptureWorker();

  // The thread's body: runs until Shutdown or until every command sender is gone.
  // Serves commands until the queue closes, Shutdown, or `stop` is requested.
  void run(Receiver<CaptureCommand>& commands, std::stop_token stop = {});

  // Executes one command; false when the loop must end.
  bool execute(CaptureCommand command);

  enum class Pump { Processed, Timeout, Disconnected, NotRecording };  // Processed: one chunk was taken
  // Waits up to `wait` for one chunk of the running stream and processes it.
  Pump pump(Clock::Duration wait);

  void process_chunk(const Chunk& chunk);

  bool recording() const { return recording_; }
  bool detector_loaded() const { return detector_loaded_; }
  std::uint32_t silent_frames() const { return silent_frames_; }

 private:
  void start(CaptureCommand::Start cmd);
  void stop(CaptureCommand::Stop cmd);
  void abandon_recording();
  void start_failed(std::string text);
  void detect(const std::vector<float>& converted);
  void release_all();

  CaptureEnvironment env_;
  std::string model_path_;

  bool recording_ = false;
  std::unique_ptr<platform::InputStream> stream_;
  ChunkReceiver samples_;
  std::optional<ResampleState> converter_;
  std::vector<float> recording_buffer_;
  std::vector<float> frame_buffer_;
  std::unique_ptr<vad::VoiceActivityDetector> detector_;
  bool detector_loaded_ = false;
  SilenceSender silence_tx_;
  std::uint32_t silence_threshold_ = 0;
  std::uint32_t silent_frames_ = 0;
  bool armed_ = false;
  bool reported_ = false;
  Clock::TimePoint last_level_;
  // Why the last start failed, until a Stop has reported it or a start succeeds.
  std::optional<std::string> start_failure_;
};

}  // namespace orevani::audio
