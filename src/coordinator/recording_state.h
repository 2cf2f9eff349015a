#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace orevani {

enum class RecordingState : std::uint8_t { Idle, Recording, Processing };

// "Idle", "Recording", "Processing": how logs print the state.
constexpr std::string_view state_log_name(RecordingState s) {
  switch (s) {
    case RecordingState::Idle: return "Idle";
    case RecordingState::Recording: return "Recording";
    case RecordingState::Processing: return "Processing";
  }
  return "Idle";
}

// "idle", "recording", "processing": command results and event payloads.
constexpr std::string_view state_json_name(RecordingState s) {
  switch (s) {
    case RecordingState::Idle: return "idle";
    case RecordingState::Recording: return "recording";
    case RecordingState::Processing: return "processing";
  }
  return "idle";
}

// The one recording state of the process. Only the coordinator thread and the processing task
// change it, under the mutex; a read takes no lock, so the widget's frequent polls answered on
// the main thread never wait for a writer.
struct SharedRecordingState {
  std::mutex mutex;
  std::atomic<RecordingState> value = RecordingState::Idle;

  RecordingState read() const { return value.load(std::memory_order_acquire); }
};

}  // namespace orevani
