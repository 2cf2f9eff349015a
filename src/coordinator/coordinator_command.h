#pragma once

#include <functional>

namespace orevani {

// The only way for any other part to start or stop a recording.
enum class CoordinatorCommand { StartRecording, StopRecording };

// Posts one command to the coordinator's queue.
using CoordinatorPoster = std::function<void(CoordinatorCommand)>;

}  // namespace orevani
