#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/service_thread.h"
#include "platform/audio_input.h"
#include "vad/detector.h"

namespace orevani::audio {

// The capture thread's only word on the silence queue: the speaker has been quiet long enough.
struct SilenceMessage {};
using SilenceSender = Sender<SilenceMessage>;
using SilenceReceiver = Receiver<SilenceMessage>;

inline constexpr std::string_view kNotRecordingText = "録音中ではありません";

// Why a Stop got no samples.
struct CaptureError {
  enum class Kind {
    NotRecording,  // no recording was running ("録音中ではありません")
    StartFailed,   // the recording this Stop ends never started; `text` says why (as logged)
  };
  Kind kind = Kind::NotRecording;
  std::string text;
  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// The answer to a Stop: 16 kHz mono samples, full scale ±1.0, or why there are none.
using CaptureReply = std::expected<std::vector<float>, CaptureError>;
using ReplySender = Sender<CaptureReply>;
using ReplyReceiver = Receiver<CaptureReply>;

struct CaptureCommand {
  // Opens the system's current default input device and records until Stop.
  struct Start {
    SilenceSender vad_stop_tx;  // receives one message when silence auto-stop fires
    std::uint32_t silence_threshold_sec = 3;
    bool silence_auto_stop = true;
  };
  // Ends the recording; the reply goes once on `reply_tx`.
  struct Stop {
    ReplySender reply_tx;
  };
  // Ends the thread (nothing posts it in normal operation).
  struct Shutdown {};

  CaptureCommand(Start s) : value(std::move(s)) {}
  CaptureCommand(Stop s) : value(std::move(s)) {}
  CaptureCommand(Shutdown s) : value(s) {}

  std::variant<Start, Stop, Shutdown> value;
};

// A new per-recording silence queue (unbounded).
inline std::pair<SilenceSender, SilenceReceiver> silence_channel() { return channel<SilenceMessage>(); }
// A new one-shot reply queue for a Stop; wait on it with recv_for.
inline std::pair<ReplySender, ReplyReceiver> reply_channel() { return channel<CaptureReply>(1); }

// The sending end of the capture thread's command queue and the thread's owner. Copies share
// both; when every copy is gone the thread ends and is joined.
class AudioCaptureHandle {
 public:
  explicit AudioCaptureHandle(Sender<CaptureCommand> tx, std::shared_ptr<ServiceThread> thread = nullptr)
      : thread_(std::move(thread)), tx_(std::move(tx)) {}
  // False when the capture thread has ended; the command is then dropped.
  bool send(CaptureCommand command) const { return tx_.send(std::move(command)); }
  // Ends the thread now, whoever still holds a copy (a running recording is dropped), and joins it
  // within `limit`; false, logged, when it overran.
  bool stop(Clock::Duration limit = ServiceThread::kStopLimit, Clock* clock = nullptr) const;

 private:
  // Declared first so it goes last: the queue closes, then the thread is joined.
  std::shared_ptr<ServiceThread> thread_;
  Sender<CaptureCommand> tx_;
};

using DetectorLoader =
    std::function<TextResult<std::unique_ptr<vad::VoiceActivityDetector>>(const std::string& model_path)>;

// What the capture thread works with.
struct CaptureEnvironment {
  std::shared_ptr<platform::AudioInput> input;
  std::shared_ptr<EventSink> events;  // `audio-level`
  std::shared_ptr<Clock> clock = real_clock();
  // Loads the raw detector at the first start with auto-stop on (it gets debounced on top).
  // Empty: the Silero model at the given path.
  DetectorLoader load_detector;
};

// Looks for the default microphone, logs the devices and starts the thread "audio-capture".
// MicrophoneNotFound when the system has no default input device (no thread is started).
AppResult<AudioCaptureHandle> start_audio_capture(CaptureEnvironment env, std::string vad_model_path);

}  // namespace orevani::audio
