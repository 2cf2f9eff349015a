#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"
#include "coordinator/coordinator_command.h"
#include "coordinator/ports.h"
#include "coordinator/recording_state.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/service_thread.h"
#include "db/database.h"
#include "platform/clipboard.h"
#include "platform/foreground_window.h"
#include "platform/keyboard.h"
#include "platform/notifier.h"

namespace orevani {

// Everything the coordinator thread and its processing tasks reach besides their own state.
struct CoordinatorDeps {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<EventSink> events;
  db::Database* database = nullptr;  // lives as long as the process
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<coordinator::CaptureControl> capture;
  std::shared_ptr<coordinator::PipelineRunner> pipeline;
  std::shared_ptr<coordinator::SoundCues> sounds;  // optional
  std::function<void()> update_tray_icon;          // optional
  // The stored OpenAI key (nullopt when none); the error is the store's text.
  std::function<TextResult<std::optional<std::string>>()> read_openai_api_key;
  std::function<bool(const std::string& model_id)> is_model_downloaded;
  std::shared_ptr<platform::ForegroundWindow> foreground;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Keyboard> keyboard;
  // A hung foreground query gives up after this long.
  Clock::Duration foreground_limit{1000};
};

// The sending end of the coordinator's queue, the shared state and the thread's owner; copies share
// all three. The thread ends (and is joined) once every copy is gone, or at stop().
class CoordinatorHandle {
 public:
  CoordinatorHandle(Sender<CoordinatorCommand> tx, std::shared_ptr<SharedRecordingState> state,
                    std::shared_future<void> finished, std::shared_ptr<ServiceThread> thread = nullptr)
      : thread_(std::move(thread)), tx_(std::move(tx)), state_(std::move(state)), finished_(std::move(finished)) {}

  void send(CoordinatorCommand command) const;
  RecordingState read_state() const { return state_->read(); }
  const std::shared_ptr<SharedRecordingState>& state() const { return state_; }
  // Ready once the coordinator thread has ended.
  std::shared_future<void> finished() const { return finished_; }
  // Ends the thread now, whoever still holds a copy (a running recording is stopped and handed to
  // processing first) and joins it within `limit`; false, logged, when it overran.
  bool stop(Clock::Duration limit = ServiceThread::kStopLimit, Clock* clock = nullptr) const;
  CoordinatorPoster poster() const {
    return [h = *this](CoordinatorCommand c) { h.send(c); };
  }

 private:
  // Declared first so it goes last: the queue closes, then the thread is joined.
  std::shared_ptr<ServiceThread> thread_;
  Sender<CoordinatorCommand> tx_;
  std::shared_ptr<SharedRecordingState> state_;
  std::shared_future<void> finished_;
};

std::string_view command_log_name(CoordinatorCommand c);

// Starts the thread "coordinator"; the error is the system's text when it cannot be created.
TextResult<CoordinatorHandle> start_coordinator(CoordinatorDeps deps);

inline void send_coordinator_command(const CoordinatorHandle& h, CoordinatorCommand c) { h.send(c); }
inline RecordingState read_recording_state(const CoordinatorHandle& h) { return h.read_state(); }

// Emits `recording-state-changed`; false when it could not be delivered.
bool emit_recording_state_changed(EventSink* events, RecordingState state);

}  // namespace orevani
